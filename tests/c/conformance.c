/* Decodes every conformance stream through the C interface, in every output
 * format, into images with padded rows (and bottom-up rows for the RGB
 * formats), and checks each picture's image against the C++ API's (the
 * file expected_md5 writes) and, in the stream's own format, against the
 * conformance vectors' MD5s.
 *   conformance STREAMS-DIR EXPECTED-FILE
 * Exits 77 (skipped) when STREAMS-DIR holds no streams. */
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zelk/zelk.h>

#define PADDING 13 /* bytes past each row */

static int failures = 0;

/* Writes 32 lowercase digits and a terminator. Each sprintf ends with a NUL that the next one
   overwrites; the last lands in hex[32]. */
static void Md5Hex(const uint8_t* data, size_t size, char hex[33]) {
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  int i;
  EVP_DigestInit_ex(ctx, EVP_md5(), NULL);
  EVP_DigestUpdate(ctx, data, size);
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  for (i = 0; i < 16; ++i) sprintf(hex + 2 * i, "%02x", digest[i]);
}

/* Returns a malloc'd buffer that the caller frees, or NULL when the file can't be opened. */
static uint8_t* ReadWholeFile(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  uint8_t* data;
  long length;
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  length = ftell(f);
  fseek(f, 0, SEEK_SET);
  /* An empty file still gets one byte, since malloc(0) may return NULL and StartRun takes NULL for
     an unreadable file. */
  data = malloc(length > 0 ? (size_t)length : 1);
  *size = fread(data, 1, (size_t)length, f);
  fclose(f);
  return data;
}

static int IsRgb(int format) {
  return format == ZELK_FORMAT_BGR || format == ZELK_FORMAT_RGB || format == ZELK_FORMAT_BGRA ||
         format == ZELK_FORMAT_RGBA;
}

/* The conformance vectors' md5(output) of picture `index`, or "" without. */
static void VectorMd5(const char* md5_path, size_t index, char out[33]) {
  FILE* f = fopen(md5_path, "r");
  char line[512], md5[64];
  size_t i, offset, bytes;
  int result;
  /* Stays empty when the file or the index is missing. No digest equals "", so CheckPicture counts
     a missing vector as a failure. */
  out[0] = 0;
  if (!f) return;
  while (fgets(line, sizeof line, f)) {
    if (line[0] == '#') continue;
    /* The two starred fields are read but not counted, which leaves five conversions for a
       complete line. */
    if (sscanf(line, "%zu %zu %zu %d %*s %*s %63s", &i, &offset, &bytes, &result, md5) == 5 && i == index) {
      memcpy(out, md5, 32);
      out[32] = 0;
    }
  }
  fclose(f);
}

/* One stream in one format, picture after picture. */
typedef struct Run {
  char name[256];
  int format;
  uint8_t* file;
  /* offset is where the next picture starts; it advances by the bytes each decode reports and must
     equal size when the run ends. */
  size_t size, offset;
  zelk_decoder* decoder;
  zelk_decode_options options;
  int native; /* the vectors' own format: PACKED, or bottom-up BGR */
  char md5_path[1024];
} Run;

/* Decodes the picture at run->offset into padded buffers, packs the rows tightly and compares
   digests. It relies on being called in picture order: index only picks the vector, the row
   direction and the text of messages. */
static void CheckPicture(Run* run, size_t index, const char* want) {
  zelk_header_info info = {.struct_size = sizeof info};
  zelk_output out = {.struct_size = sizeof out};
  zelk_result result = {.struct_size = sizeof result};
  uint8_t* tight;
  size_t planes = run->format == ZELK_FORMAT_I420 ? 3 : 1, p, i, total = 0, at = 0;
  size_t row[3], rows[3], need[3];
  char got[33], vector[33];
  const uint8_t* rest = run->file + run->offset;
  zelk_read_header(rest, run->size - run->offset, &info);
  out.format = run->format;
  /* BGR is bottom-up for each picture because the vectors store it so. The other RGB formats
     alternate, which covers both directions; the remaining formats stay top-down. */
  out.bottom_up = IsRgb(run->format) && (run->format == ZELK_FORMAT_BGR || index % 2 == 1);
  for (p = 0; p < planes; ++p) {
    /* Asked twice: pitch 0 gives the tight row and row count, then the padded pitch gives the
       buffer size. For 16x16 BGR that is row 48, pitch 61 and 15 * 61 + 48 = 963 bytes. */
    zelk_output_size(&info.header, run->format, (int)p, 0, &row[p], &rows[p], NULL);
    out.pitch[p] = row[p] + PADDING;
    zelk_output_size(&info.header, run->format, (int)p, out.pitch[p], NULL, NULL, &need[p]);
    out.size[p] = need[p];
    out.data[p] = malloc(need[p] + 1);
    /* 0xEE marks bytes the decoder has not written. The one byte past need is marked too, and the
       padding check below can read it. */
    memset(out.data[p], 0xEE, need[p] + 1);
    total += row[p] * rows[p];
  }
  if (zelk_decode(run->decoder, rest, run->size - run->offset, &run->options, &out, &result) != 0 ||
      result.status != ZELK_STATUS_DECODED) {
    fprintf(stderr, "%s format %d picture %zu: %s\n", run->name, run->format, index, zelk_reason_name(result.reason));
    ++failures;
    /* Gives up the rest of the stream, so EndRun does not count the undecoded bytes as a second
       failure. */
    run->offset = run->size;
    return;
  }
  run->offset += result.bytes;
  /* Rows back to back and top row first, as the C++ API wrote them. */
  tight = malloc(total + 1);
  for (p = 0; p < planes; ++p) {
    for (i = 0; i < rows[p]; ++i) {
      /* Row i counted from the top of the picture. Bottom-up, with 16 rows, i = 0 lies at memory
         row 15. */
      size_t from = (out.bottom_up ? rows[p] - 1 - i : i) * out.pitch[p];
      /* Looks at the first byte after the row. Bottom-up, i = 0 is the last row in memory and that
         byte is data[need], the extra one allocated above. */
      if (i + 1 < rows[p] && out.data[p][from + row[p]] != 0xEE) {
        fprintf(stderr, "%s format %d picture %zu: padding written\n", run->name, run->format, index);
        ++failures;
      }
      memcpy(tight + at, out.data[p] + from, row[p]);
      at += row[p];
    }
  }
  Md5Hex(tight, total, got);
  if (strcmp(got, want) != 0) {
    fprintf(stderr, "%s format %d picture %zu: %s, C++ API %s\n", run->name, run->format, index, got, want);
    ++failures;
  }
  if (run->native) {
    /* The vectors hold the bottom-up BGR image as it lies in memory. */
    if (run->format == ZELK_FORMAT_BGR) {
      /* tight was filled top row first, so it is refilled in memory order. BGR has one plane, so
         total stays the same. */
      for (i = 0; i < rows[0]; ++i) memcpy(tight + i * row[0], out.data[0] + i * out.pitch[0], row[0]);
      Md5Hex(tight, total, got);
    }
    VectorMd5(run->md5_path, index, vector);
    if (strcmp(got, vector) != 0) {
      fprintf(stderr, "%s picture %zu: %s, vectors %s\n", run->name, index, got, vector);
      ++failures;
    }
  }
  free(tight);
  for (p = 0; p < planes; ++p) free(out.data[p]);
}

/* Opens a fresh decoder at offset 0 and takes the options from the digits in the file name, which
   has to contain a '-' and end in ".zelk". */
static int StartRun(Run* run, const char* dir, const char* name, int format) {
  char path[1024];
  const char* flags;
  memset(run, 0, sizeof *run);
  snprintf(run->name, sizeof run->name, "%s", name);
  run->format = format;
  snprintf(path, sizeof path, "%s/%s", dir, name);
  run->file = ReadWholeFile(path, &run->size);
  if (!run->file || zelk_decoder_open(NULL, &run->decoder) != 0) return 0;
  /* vNN-KIND-HxW-DRW.zelk: deblocking, RGB output, watermark. */
  flags = strrchr(name, '-') + 1;
  run->options.struct_size = sizeof run->options;
  run->options.deblock = flags[0] == '1';
  run->options.watermark = flags[2] == '1';
  /* A name ending in "-101.zelk" has deblocking and watermark on and RGB off, so its native format
     is PACKED; with a middle 1 it is BGR. */
  run->native = flags[1] == '1' ? format == ZELK_FORMAT_BGR : format == ZELK_FORMAT_PACKED;
  /* Drops the five characters of ".zelk" and puts ".md5" in their place. */
  snprintf(run->md5_path, sizeof run->md5_path, "%s/%.*s.md5", dir, (int)(strlen(name) - 5), name);
  return 1;
}

/* Also accepts a zeroed run, on which it does nothing: main calls it before the first stream.
   Bytes left over mean the expected file lists fewer pictures than the stream holds. */
static void EndRun(Run* run) {
  if (run->file && run->offset != run->size) {
    fprintf(stderr, "%s format %d: %zu of %zu bytes decoded\n", run->name, run->format, run->offset, run->size);
    ++failures;
  }
  zelk_decoder_close(run->decoder);
  free(run->file);
  memset(run, 0, sizeof *run);
}

int main(int argc, char** argv) {
  FILE* expected;
  char line[512], name[256], md5[64];
  int format, checked = 0;
  size_t index;
  Run run;
  if (argc != 3) {
    fprintf(stderr, "usage: %s STREAMS-DIR EXPECTED-FILE\n", argv[0]);
    return 2;
  }
  expected = fopen(argv[2], "r");
  if (!expected) {
    printf("skipped: no conformance streams (set ZELK_SHARED_DIR)\n");
    /* The program that writes this file exits before creating it when the streams are missing, so
       its absence means skip and not failure. */
    return 77;
  }
  memset(&run, 0, sizeof run);
  while (fgets(line, sizeof line, expected)) {
    if (sscanf(line, "%255s %d %zu %63s", name, &format, &index, md5) != 4) continue;
    /* A change of name or format starts a new run. Lines of one stream and format must therefore
       be adjacent and in picture order, as they are written. */
    if (strcmp(name, run.name) != 0 || format != run.format) {
      EndRun(&run);
      if (!StartRun(&run, argv[1], name, format)) {
        fprintf(stderr, "%s: cannot read\n", name);
        return 1;
      }
    }
    CheckPicture(&run, index, md5);
    ++checked;
  }
  EndRun(&run);
  fclose(expected);
  printf("%d pictures checked, %d failures\n", checked, failures);
  /* Checking no pictures at all is a failure, so an empty expected file cannot pass. */
  return failures == 0 && checked > 0 ? 0 : 1;
}
