#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/y4m_reader.h"

namespace zelk::tool {
namespace {

// A reader over `text` held in a temporary file.
struct Input {
  explicit Input(const std::string& text) : file(std::tmpfile()) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
  }
  ~Input() { std::fclose(file); }
  std::FILE* file;
};

std::string Frame(size_t bytes) { return "FRAME\n" + std::string(bytes, '\x80'); }

TEST(Y4mReader, ReadsOddSizedPicturesUntilTheEnd) {
  // 3x3 luma, 2x2 chroma: 9 + 4 + 4 bytes per picture.
  Input in("YUV4MPEG2 W3 H3 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG\n" + Frame(17) +
           "FRAME Ixyz\n" + std::string(17, '\x10'));
  Y4mReader r(in.file);
  ASSERT_TRUE(r.ReadHeader()) << r.error();
  EXPECT_EQ(r.format().width, 3);
  EXPECT_EQ(r.format().chroma_width(), 2);
  EXPECT_NEAR(r.format().frame_rate(), 29.97, 0.01);
  ASSERT_EQ(r.ReadFrame(), Y4mReader::Result::kFrame);
  ASSERT_EQ(r.ReadFrame(), Y4mReader::Result::kFrame);
  EXPECT_EQ(r.v()[3], 0x10);
  EXPECT_EQ(r.ReadFrame(), Y4mReader::Result::kEnd);
}

TEST(Y4mReader, RefusesBadHeaders) {
  const char* const kBad[] = {
      "",                                  // empty
      "YUV4MPEG W2 H2\n",                  // wrong signature
      "YUV4MPEG222 W2 H2\n",               // signature with more after it
      "YUV4MPEG2 W2 C420\n",               // no height
      "YUV4MPEG2 W0 H2\n",                 // zero width
      "YUV4MPEG2 W2 H2 C422\n",            // not 4:2:0
      "YUV4MPEG2 W2 H2 C420p10\n",         // not 8-bit
      "YUV4MPEG2 W2 H2 Cmono\n",           // no chroma
      "YUV4MPEG2 W2 H2 F30\n",             // frame rate without denominator
      "YUV4MPEG2 W2x H2\n",                // junk in a number
      "YUV4MPEG2 W2 H2",                   // cut off before the end of the line
  };
  for (const char* text : kBad) {
    Input in(text);
    Y4mReader r(in.file);
    EXPECT_FALSE(r.ReadHeader()) << "accepted: " << text;
    EXPECT_FALSE(r.error().empty());
  }
}

TEST(Y4mReader, RefusesBadAndCutOffFrames) {
  for (const std::string& body : {Frame(5), std::string("FRAMEX\n") + std::string(6, 0), std::string("FRA")}) {
    Input in("YUV4MPEG2 W2 H2\n" + Frame(6) + body);
    Y4mReader r(in.file);
    ASSERT_TRUE(r.ReadHeader());
    ASSERT_EQ(r.ReadFrame(), Y4mReader::Result::kFrame);
    EXPECT_EQ(r.ReadFrame(), Y4mReader::Result::kError);
    EXPECT_FALSE(r.error().empty());
  }
}

// Errors a user can act on: the message names what is wrong.
TEST(Y4mReader, MessagesNameTheFault) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"YUV4MPEG2 W2 H2\r\n" + Frame(6), "CR LF"},
      {"YUV4MPEG2 W2 H2\n" + Frame(6) + std::string(6 + 5000, 'x'), "picture 2 does not start with a FRAME marker"},
      {"YUV4MPEG2 W2 H2\nFRAME\r\n" + std::string(6, 0), "CR LF"},
  };
  for (const auto& c : cases) {
    Input in(c.text);
    Y4mReader r(in.file);
    if (r.ReadHeader()) {
      while (r.ReadFrame() == Y4mReader::Result::kFrame) {
      }
    }
    EXPECT_NE(r.error().find(c.message), std::string::npos) << r.error();
  }
}

// A header may name a size far beyond the bytes that follow: the reader must
// find the picture cut off without first reserving the 6 GB it names.
TEST(Y4mReader, HugeSizeWithFewBytesIsCutOff) {
  Input in("YUV4MPEG2 W65535 H65535\n" + Frame(3));
  Y4mReader r(in.file);
  ASSERT_TRUE(r.ReadHeader());
  EXPECT_EQ(r.ReadFrame(), Y4mReader::Result::kError);
  EXPECT_NE(r.error().find("cut off"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace zelk::tool
