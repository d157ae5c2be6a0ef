/*
 * Supports the tests with picture headers built from plain values, access to the shared test data,
 * and MD5 sums as text. The conformance helpers work from file names alone: the listing gives
 * paths, and a path's stem gives both the decode options and the test's name. When the data is
 * absent, MissingShared supplies the reason to skip, while the listing still returns one path.
 */
#include "tests/support/test_support.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zelk::test {

std::vector<uint8_t> PictureHeaderBytes(uint8_t kind, uint8_t type, int height, int width,
                                        uint8_t scale, uint8_t layout) {
  // Sizes are stored high byte first: a height of 288 becomes 1, 32. The result is 10 bytes for
  // kind 0xA1 and 11 for the others.
  std::vector<uint8_t> b = {kind,
                            kind,
                            kind,
                            type,
                            static_cast<uint8_t>(height >> 8),
                            static_cast<uint8_t>(height),
                            static_cast<uint8_t>(width >> 8),
                            static_cast<uint8_t>(width),
                            scale,
                            layout};
  if (kind != 0xA1) b.push_back(0);
  return b;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened throws, so it isn't mistaken for an empty one, which returns no
  // bytes.
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path SharedPath(const std::string& relative) {
  return std::filesystem::path(ZELK_SHARED_DIR) / relative;
}

std::string MissingShared() {
  for (const char* relative : {"conformance/streams", "media"}) {
    const std::filesystem::path path = SharedPath(relative);
    if (!std::filesystem::is_directory(path)) {
      return "needs the test data: " + path.string() +
             " not found; configure with -DZELK_SHARED_DIR=<folder holding conformance/ and media/>";
    }
  }
  return {};
}

std::vector<std::filesystem::path> ConformanceStreamFiles() {
  const std::filesystem::path dir = SharedPath("conformance/streams");
  if (!std::filesystem::is_directory(dir)) return {dir};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".zelk") files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps the order of tests stable.
  std::sort(files.begin(), files.end());
  return files;
}

DecodeOptions ConformanceOptions(const std::filesystem::path& stream) {
  const std::string stem = stream.stem().string();
  // The last three characters are the flags: "110" means deblocking, RGB output and no watermark.
  // The folder path returned for missing data ends in "ams", which sets none of them. A stem under
  // three characters makes substr throw.
  const std::string drw = stem.substr(stem.size() - 3);
  DecodeOptions options;
  options.deblock = drw[0] == '1';
  options.output = drw[1] == '1' ? OutputFormat::kBgr24 : OutputFormat::kPacked;
  options.watermark = drw[2] == '1';
  return options;
}

std::string ConformanceTestName(const std::filesystem::path& stream) {
  std::string name = stream.stem().string();
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::string Md5Hex(std::initializer_list<std::pair<const uint8_t*, size_t>> parts) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  // Parts are hashed in order as one message, so the sum equals that of the parts joined together.
  for (const auto& [data, size] : parts) EVP_DigestUpdate(ctx, data, size);
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace zelk::test
