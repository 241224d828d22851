/*
 * Unit tests for the base utilities: CRC-32 over memory and over files, cache names, the trailer
 * check of data files, the tokenizer, key/value parsing, the small text routines, Base64, and the
 * account and domain lookup. The FilesTest fixture gives each test its own temporary folder, made
 * in SetUp and removed with everything in it in TearDown. Its Write and WriteWithTrailer helpers
 * lay files there for FileCrc32 and VerifyFileTrailer to read. Counting supplies bytes that change
 * from position to position, and Crc gives the in-memory CRC of any slice of them, which is what
 * each file result is checked against.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/Account.h"
#include "base/Base64.h"
#include "base/Checksums.h"
#include "base/TTokenizer.h"
#include "base/TextUtils.h"

namespace fs = std::filesystem;

namespace {

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array and
    // not a string literal; the ASSERT ends the test if no folder could be made.
    char pattern[] = "/tmp/lectoria-util-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::string path = dir_ + "/" + name;
    // The unnamed ofstream is destroyed at the end of the full expression, which flushes and
    // closes it, so the file is complete when the path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // A data file with its trailer: body, "QOR", a free byte, then the text.
  std::string WriteWithTrailer(const std::string& name, std::vector<unsigned char> body,
                               const char* format = "%X%X%X") {
    // The CRC covers the body alone, taken before the trailer is appended; %X prints it in
    // uppercase hex with no zero padding, so a CRC of 0x1F would be written as "1F1F1F".
    uint32_t c = crc32(0, body.data(), static_cast<uInt>(body.size()));
    std::vector<unsigned char> trailer(kTrailerSize, 0);
    std::memcpy(trailer.data(), "QOR", 3);
    trailer[3] = 0x7F;
    // The bound of kTrailerSize - 4 keeps the text and its terminating zero inside the trailer;
    // the bytes after it stay zero from the vector's initial fill.
    std::snprintf(reinterpret_cast<char*>(trailer.data()) + 4, kTrailerSize - 4, format, c, c, c);
    body.insert(body.end(), trailer.begin(), trailer.end());
    return Write(name, body);
  }

  std::string dir_;
};

std::vector<unsigned char> Counting(size_t n) {
  std::vector<unsigned char> v(n);
  // The value wraps modulo 256, giving 3, 10, 17, … so that neighbouring bytes differ.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 3);
  return v;
}

// Starts from 0 and covers v[from, from + count); the caller must keep that range inside v.
uint32_t Crc(const std::vector<unsigned char>& v, size_t from, size_t count) {
  return crc32(0, v.data() + from, static_cast<uInt>(count));
}

TEST(Crc32, CheckValueAndChainedPieces) {
  const char* digits = "123456789";
  // 0xCBF43926 is the well-known CRC-32 check value for "123456789".
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(digits), 9), 0xCBF43926u);
  uint32_t chained = crc32(0, reinterpret_cast<const Bytef*>(digits), 4);
  // Feeding the previous result back as the first argument continues the CRC, so 4 bytes and then
  // 5 bytes give the same value as 9 bytes at once.
  chained = crc32(chained, reinterpret_cast<const Bytef*>(digits + 4), 5);
  EXPECT_EQ(chained, 0xCBF43926u);
  // The test expects a null buffer to give 0, whatever length is passed.
  EXPECT_EQ(crc32(0, nullptr, 10), 0u);
}

TEST(CacheName, FormatsCrcAndLength) {
  // The name is the CRC as eight uppercase hex digits, an underscore, then the length in hex; an
  // empty string keeps all eight digits as zeros.
  EXPECT_EQ(CacheName("abc"), "352441C2_3");
  EXPECT_EQ(CacheName(""), "00000000_0");
  EXPECT_EQ(CacheName("123456789"), "CBF43926_9");
  // 300 is 0x12C, so everything after the eight CRC digits is "_12C".
  EXPECT_EQ(CacheName(std::string(300, 'a').c_str()).substr(8), "_12C");
}

TEST_F(FilesTest, FileCrc32Ranges) {
  auto bytes = Counting(100);
  std::string path = Write("r.bin", bytes);
  // The arguments are path, starting CRC, offset and length; a length of 0 reads to the end, and a
  // negative length stops that many bytes short of the end, here 100 - 8 = 92 bytes.
  EXPECT_EQ(FileCrc32(path.c_str(), 0, 0, 0), Crc(bytes, 0, 100));
  EXPECT_EQ(FileCrc32(path.c_str(), 0, 0, -8), Crc(bytes, 0, 92));
  EXPECT_EQ(FileCrc32(path.c_str(), 0, 90, 0), Crc(bytes, 90, 10));  // reads to the end
  EXPECT_EQ(FileCrc32(path.c_str(), 0, 10, 20), Crc(bytes, 10, 20));
  // A running CRC continues.
  uint32_t first = FileCrc32(path.c_str(), 0, 0, 50);
  // Starting from the CRC of bytes 0..49 and reading bytes 50..99 gives the CRC of the whole file.
  EXPECT_EQ(FileCrc32(path.c_str(), first, 50, 50), Crc(bytes, 0, 100));
  // A negative length past the size covers nothing; a missing file gives 0.
  EXPECT_EQ(FileCrc32(path.c_str(), 0x1234, 0, -500), 0x1234u);
  EXPECT_EQ(FileCrc32((dir_ + "/none").c_str(), 0x1234, 0, 0), 0u);
}

TEST_F(FilesTest, FileCrc32ReadsBeyondOneChunk) {
  // 2 × 32768 + 77 = 65613 bytes, so the data runs past two 0x8000-byte boundaries.
  auto bytes = Counting(0x8000 * 2 + 77);
  std::string path = Write("big.bin", bytes);
  EXPECT_EQ(FileCrc32(path.c_str(), 0, 0, 0), Crc(bytes, 0, bytes.size()));
  // The range starts at 5 and spans 32771 bytes, so it ends at 32776, past the first 0x8000 bytes.
  EXPECT_EQ(FileCrc32(path.c_str(), 0, 5, 0x8000 + 3), Crc(bytes, 5, 0x8000 + 3));
}

TEST_F(FilesTest, TrailerCheck) {
  EXPECT_TRUE(VerifyFileTrailer(WriteWithTrailer("ok.dat", Counting(5000)).c_str()));
  // Only the trailer: the CRC of no bytes is 0, and the text is "000".
  EXPECT_TRUE(VerifyFileTrailer(WriteWithTrailer("empty.dat", {}).c_str()));
  EXPECT_FALSE(VerifyFileTrailer(WriteWithTrailer("lower.dat", Counting(5000), "%x%x%x").c_str()));
  EXPECT_FALSE(VerifyFileTrailer(Write("short.dat", Counting(255)).c_str()));
  EXPECT_FALSE(VerifyFileTrailer((dir_ + "/missing.dat").c_str()));

  // One byte of the body changed.
  std::string damaged = WriteWithTrailer("damaged.dat", Counting(5000));
  {
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    // Counting puts (100 × 7 + 3) mod 256 = 0xBF at offset 100, so writing 0x55 really changes the
    // byte; in|out mode keeps the rest of the file.
    f.seekp(100);
    f.put('\x55');
  }
  EXPECT_FALSE(VerifyFileTrailer(damaged.c_str()));

  // A trailer that is not "QOR", and one whose text never ends.
  auto body = Counting(1000);
  std::vector<unsigned char> bad = body;
  // resize fills the trailer with 'A', so after "QOR" the text has no zero byte to end it.
  bad.resize(body.size() + kTrailerSize, 'A');
  std::memcpy(bad.data() + body.size(), "QOR", 3);
  EXPECT_FALSE(VerifyFileTrailer(Write("noterm.dat", bad).c_str()));
  std::string qxr = WriteWithTrailer("qxr.dat", Counting(1000));
  {
    std::fstream f(qxr, std::ios::in | std::ios::out | std::ios::binary);
    // The body is 1000 bytes long, so offset 1001 is the second trailer byte, which turns "QOR"
    // into "QXR".
    f.seekp(1001);
    f.put('X');
  }
  EXPECT_FALSE(VerifyFileTrailer(qxr.c_str()));
}

TEST(Tokenizer, NeverGivesEmptyTokens) {
  TTokenizer colon("a::b", ':');
  // Runs of separators collapse and no empty token is produced; once the tokens run out, Next
  // gives "".
  EXPECT_EQ(colon.Next(), "a");
  EXPECT_EQ(colon.Next(), "b");
  EXPECT_FALSE(colon.HasMore());
  EXPECT_EQ(colon.Next(), "");

  TTokenizer amp("&a&&b&", '&');
  // Rest returns what is still unread, with leading and trailing separators dropped and runs
  // joined by a single one; it does not consume anything, since Next still gives "a".
  EXPECT_EQ(amp.Rest(), "a&b");
  EXPECT_EQ(amp.Next(), "a");
  EXPECT_EQ(amp.Rest(), "b");
  EXPECT_EQ(amp.Next(), "b");

  TTokenizer only("&&&", '&');
  EXPECT_FALSE(only.HasMore());
}

TEST(Tokenizer, WholeStringSeparators) {
  // The two-character separator matches only as a whole, so the empty piece between the two CRLFs
  // is skipped like any other empty token.
  TTokenizer lines("\r\nHTTP/1.1 200 OK\r\n\r\nContent-Length: 5\r\n", "\r\n");
  EXPECT_EQ(lines.Next(), "HTTP/1.1 200 OK");
  EXPECT_EQ(lines.Next(), "Content-Length: 5");
  EXPECT_FALSE(lines.HasMore());

  // A lone CR or LF is not the separator.
  TTokenizer mixed("a\rb\nc\r\nd", "\r\n");
  EXPECT_EQ(mixed.Next(), "a\rb\nc");
  EXPECT_EQ(mixed.Next(), "d");

  // An empty separator leaves the text unchanged and gives it whole.
  TTokenizer none("x&&y", "");
  EXPECT_EQ(none.Rest(), "x&&y");
  EXPECT_EQ(none.Next(), "x&&y");
}

TEST(KeyValues, FirstValueWinsAndSeparatorsCollapse) {
  std::map<std::string, std::string> kv;
  const char* reply = "IS=x&RT=1&RT=2";
  // Pairs are split on '&' and each key is split from its value on '='; for the repeated key RT
  // the first value is kept.
  EXPECT_TRUE(ParseKeyValues(reply, std::strlen(reply), kv, '&', '='));
  EXPECT_EQ(kv.size(), 2u);
  EXPECT_EQ(kv["IS"], "x");
  EXPECT_EQ(kv["RT"], "1");

  kv.clear();
  EXPECT_TRUE(ParseKeyValues("K=", 2, kv, '&', '='));
  EXPECT_EQ(kv.at("K"), "");
  kv.clear();
  // The empty text before '=' is dropped, as the tokenizer drops empty tokens, so "V" becomes the
  // key and has no value.
  EXPECT_TRUE(ParseKeyValues("=V", 2, kv, '&', '='));
  EXPECT_EQ(kv.at("V"), "");
  kv.clear();
  // The "=2" after the first value is ignored, "&&" collapses, and a piece with no '=' gets an
  // empty value.
  EXPECT_TRUE(ParseKeyValues("A=1=2&&B", 8, kv, '&', '='));
  EXPECT_EQ(kv.at("A"), "1");
  EXPECT_EQ(kv.at("B"), "");
}

TEST(KeyValues, LengthAndZeroByteBoundTheText) {
  std::map<std::string, std::string> kv;
  // Only the first 4 bytes, "AB=1", are parsed.
  EXPECT_TRUE(ParseKeyValues("AB=12&CD=34", 4, kv, '&', '='));
  EXPECT_EQ(kv.at("AB"), "1");
  EXPECT_EQ(kv.count("CD"), 0u);
  kv.clear();
  // The zero byte ends the text before the given length; when no pair is found the result is
  // false.
  EXPECT_FALSE(ParseKeyValues("", 10, kv, '&', '='));
  EXPECT_FALSE(ParseKeyValues("&&&", 3, kv, '&', '='));
}

TEST(TextRoutines, ParseHexReadsAtMostEightCharacters) {
  EXPECT_EQ(ParseHex("0000FA00"), 0xFA00u);
  EXPECT_EQ(ParseHex("1f"), 0x1Fu);
  // 'g' ends the parse after two digits, although ':' and the characters below are taken by their
  // low bits.
  EXPECT_EQ(ParseHex("12g4"), 0x12u);
  // Nine digits are given but only the first eight are read.
  EXPECT_EQ(ParseHex("123456789"), 0x12345678u);
  EXPECT_EQ(ParseHex(":"), 0xAu);    // 0x3A counts its low four bits
  EXPECT_EQ(ParseHex("*/"), 0xAFu);  // 0x2A and 0x2F
  EXPECT_EQ(ParseHex(""), 0u);
}

TEST(TextRoutines, CopyAndReplace) {
  std::string t = "x";
  // The copied text is appended to t and the count is returned; the stop character itself is not
  // copied.
  EXPECT_EQ(CopyUntil("abc&def", '&', t), 3u);
  EXPECT_EQ(t, "xabc");
  EXPECT_EQ(CopyUntil("nostop", '&', t), 6u);
  t.clear();
  // At most n characters are copied, and copying ends early at the end of the source.
  EXPECT_EQ(CopyN("abc", 10, t), 3u);
  EXPECT_EQ(CopyN("abcdef", 2, t), 2u);
  EXPECT_EQ(t, "abcab");
  std::string path;
  ReplaceChar("data\\unit001.dat", path, '\\', '/');
  EXPECT_EQ(path, "data/unit001.dat");
  // Only the first n bytes are compared, so the difference in the fourth byte is unseen with n =
  // 3.
  EXPECT_TRUE(MemEqual("abcd", "abce", 3));
  EXPECT_FALSE(MemEqual("abcd", "abce", 4));
}

std::string Encode(const std::string& bytes) {
  // The extra byte beyond Base64EncodedSize gives the encoder the room it needs (see the four-byte
  // case below); the string is built from the returned count, so no terminator is relied on.
  std::vector<char> out(Base64EncodedSize(bytes.size()) + 1);
  size_t n = Base64Encode(out.data(), out.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                          bytes.size());
  return std::string(out.data(), n);
}

// A failed decode returns a count of 0, which turns into an empty string.
std::string Decode(const std::string& text, size_t capacity = 64) {
  std::vector<uint8_t> out(capacity);
  size_t n = Base64Decode(out.data(), out.size(), text.data(), text.size());
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

TEST(Base64, KnownVectorsAndRoundTrips) {
  EXPECT_EQ(Encode("f"), "Zg==");
  EXPECT_EQ(Encode("fo"), "Zm8=");
  EXPECT_EQ(Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Decode("Zm9vYg=="), "foob");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t n = 0; n <= 10; ++n)
    EXPECT_EQ(Decode(Encode(all.substr(n * 7, n)), 64), all.substr(n * 7, n));
  // The 256 bytes encode to 86 × 4 = 344 characters, and the decoder needs all 256 bytes of
  // capacity to take them back.
  EXPECT_EQ(Decode(Encode(all), 256), all);
}

TEST(Base64, BadInputGivesNothing) {
  EXPECT_EQ(Decode(""), "");
  EXPECT_EQ(Decode("Zm9"), "");          // not a multiple of 4
  EXPECT_EQ(Decode("Zm9v!mFy"), "");     // outside the alphabet
  EXPECT_EQ(Decode("Zg==Zm9v"), "");     // padding before the end
  EXPECT_EQ(Decode("Z===", 8), "");      // three pad characters
  // Eight characters decode to 6 bytes, which do not fit in 5.
  EXPECT_EQ(Decode("Zm9vYmFy", 5), "");  // output too small
  char small[4];
  // "abc" encodes to exactly four characters, yet a four-byte buffer is refused, so the encoder
  // needs room beyond the characters themselves.
  EXPECT_EQ(Base64Encode(small, sizeof(small), reinterpret_cast<const uint8_t*>("abc"), 3), 0u);
}

TEST(Account, UserAndDomain) {
  std::string user, domain;
  // With an empty domain set, the domain is worked out by the lookup, and the test expects at most
  // 15 characters with no lowercase letters.
  SetAccountDomain("");
  ASSERT_TRUE(GetAccountAndDomain(user, domain));
  EXPECT_EQ(user, getpwuid(geteuid())->pw_name);
  EXPECT_LE(domain.size(), 15u);
  for (char c : domain) EXPECT_FALSE(c >= 'a' && c <= 'z');

  // A domain that has been set is returned as given; it is cleared again afterwards so that it
  // does not carry into other tests.
  SetAccountDomain("AULA");
  ASSERT_TRUE(GetAccountAndDomain(user, domain));
  EXPECT_EQ(domain, "AULA");
  SetAccountDomain("");
}

}  // namespace
