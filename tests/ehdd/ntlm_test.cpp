// NTLM version 1: published vectors, the three messages and the handshake.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/Account.h"
#include "base/Base64.h"
#include "ehdd/NTLM.h"
#include "ehdd/THTTPReply.h"

namespace {

template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes, size_t n = N) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", bytes[i]);
    out += b;
  }
  return out;
}

const std::array<uint8_t, 8> kChallenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

TEST(Ntlm, PublishedVectors) {
  EXPECT_EQ(Hex(NtlmLmHash(""), 16), "aad3b435b51404eeaad3b435b51404ee");
  EXPECT_EQ(Hex(NtlmNtHash(""), 16), "31d6cfe0d16ae931b73c59d7e0c089c0");
  std::array<uint8_t, 24> lm, nt;
  NtlmResponses("Password", kChallenge, lm, nt);
  EXPECT_EQ(Hex(nt), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  EXPECT_EQ(Hex(lm), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  EXPECT_EQ(NtlmLmHash("")[16], 0);
}

TEST(Ntlm, MessagesAreSizedToTheirContent) {
  NtlmBytes t1 = NtlmType1("alumno", "AULA");
  ASSERT_EQ(t1.size(), 32u + 6 + 4);
  EXPECT_EQ(std::string(t1.begin(), t1.begin() + 7), "NTLMSSP");
  EXPECT_EQ(t1[8], 1);
  EXPECT_EQ(t1[16], 4);   // domain length
  EXPECT_EQ(t1[20], 38);  // domain offset 32 + 6
  EXPECT_EQ(t1[24], 6);   // workstation = user
  EXPECT_EQ(std::string(t1.begin() + 32, t1.end()), "alumnoAULA");
  // Long names do not overflow anything.
  EXPECT_EQ(NtlmType1(std::string(200, 'u'), std::string(200, 'd')).size(), 432u);

  NtlmBytes t3 = NtlmType3("DOM\\user", "user", "", kChallenge);
  ASSERT_EQ(t3.size(), 64u + 3 + 4 + 4 + 48);
  EXPECT_EQ(t3[8], 3);
  EXPECT_EQ(t3[28], 3);   // domain length
  EXPECT_EQ(t3[32], 64);  // domain offset
  EXPECT_EQ(t3[52], 0);   // session key empty, offset = total
  EXPECT_EQ(t3[56], t3.size());
  EXPECT_EQ(std::string(t3.begin() + 64, t3.begin() + 75), "DOMuseruser");
  NtlmBytes plain = NtlmType3("user", "user", "", kChallenge);
  EXPECT_EQ(plain[28], 0);  // no separator: empty domain at offset 64
  EXPECT_EQ(plain[32], 64);
  NtlmBytes slash = NtlmType3("DOM/user", "w", "", kChallenge);
  EXPECT_EQ(slash[28], 3);
}

std::string Type2(uint8_t type, size_t length = 48, bool signature = true) {
  std::vector<uint8_t> m(length, 0);
  if (signature && length >= 8) std::memcpy(m.data(), "NTLMSSP", 8);
  if (length > 8) m[8] = type;
  for (size_t i = 24; i < 32 && i < length; ++i) m[i] = static_cast<uint8_t>(0xA0 + i);
  std::string out(Base64EncodedSize(m.size()) + 1, '\0');
  out.resize(Base64Encode(out.data(), out.size(), m.data(), m.size()));
  return out;
}

TEST(Ntlm, Type2Checks) {
  std::array<uint8_t, 8> challenge{};
  ASSERT_TRUE(NtlmParseType2(Type2(2), challenge));
  EXPECT_EQ(challenge[0], 0xA0 + 24);
  EXPECT_FALSE(NtlmParseType2(Type2(3), challenge));
  EXPECT_FALSE(NtlmParseType2(Type2(2, 24), challenge));         // too short
  EXPECT_FALSE(NtlmParseType2(Type2(2, 48, false), challenge));  // no signature
  EXPECT_FALSE(NtlmParseType2(Type2(2, 400), challenge));        // past 280 bytes
  EXPECT_FALSE(NtlmParseType2("!!!!", challenge));
  // The buffer holds 280 bytes: a message of exactly that size reads, one
  // byte more is refused (whatever its padding).
  ASSERT_EQ(Type2(2, 280).size(), 376u);  // two '=' of padding
  EXPECT_TRUE(NtlmParseType2(Type2(2, 280), challenge));
  EXPECT_TRUE(NtlmParseType2(Type2(2, 279), challenge));
  EXPECT_FALSE(NtlmParseType2(Type2(2, 281), challenge));
  EXPECT_FALSE(NtlmParseType2(Type2(2, 282), challenge));
}

THTTPReply Reply(int status, std::initializer_list<std::string> authenticate) {
  THTTPReply r;
  r.status = status;
  for (const auto& v : authenticate) r.headers["proxy-authenticate"].push_back(v);
  return r;
}

TEST(Ntlm, HandshakeSteps) {
  SetAccountDomain("AULA");
  NtlmHandshake h;
  EXPECT_FALSE(h.Avanzar(Reply(407, {" Basic realm"})));  // no NTLM offer: nothing
  EXPECT_EQ(h.paso(), NtlmHandshake::kNinguno);

  ASSERT_TRUE(h.Avanzar(Reply(407, {" Basic realm", " NTLM"})));
  EXPECT_EQ(h.paso(), NtlmHandshake::kTipo1);
  EXPECT_EQ(h.linea().rfind("Proxy-Authorization: NTLM TlRMTVNTUAAB", 0), 0u);

  ASSERT_TRUE(h.Avanzar(Reply(407, {" NTLM " + Type2(2)})));
  EXPECT_EQ(h.paso(), NtlmHandshake::kTipo3);
  EXPECT_EQ(h.linea().rfind("Proxy-Authorization: NTLM TlRMTVNTUAAD", 0), 0u);
  h.Aceptado();
  EXPECT_EQ(h.paso(), NtlmHandshake::kHecho);

  // A bad challenge sends the handshake back to the start.
  NtlmHandshake bad;
  ASSERT_TRUE(bad.Avanzar(Reply(407, {" NTLM"})));
  EXPECT_FALSE(bad.Avanzar(Reply(407, {" NTLM " + Type2(3)})));
  EXPECT_EQ(bad.paso(), NtlmHandshake::kNinguno);
  EXPECT_EQ(bad.linea(), "");
  SetAccountDomain("");
}

// A type 3 message read the way a proxy reads it, written apart from the
// code that builds it: the flags say how the names are to be read.
struct Type3View {
  bool ok = false;
  uint32_t flags = 0;
  std::string domain, user, workstation;  // as UTF-8
  std::vector<uint8_t> lm, nt;
};

uint32_t Le32(const NtlmBytes& m, size_t at) {
  return m[at] | m[at + 1] << 8 | m[at + 2] << 16 | static_cast<uint32_t>(m[at + 3]) << 24;
}

bool Buffer(const NtlmBytes& m, size_t at, std::vector<uint8_t>& out) {
  const size_t length = m[at] | m[at + 1] << 8;
  const size_t offset = Le32(m, at + 4);
  if (offset > m.size() || length > m.size() - offset) return false;
  out.assign(m.begin() + offset, m.begin() + offset + length);
  return true;
}

// UTF-16LE to UTF-8; false for an odd length or a lone surrogate.
bool FromUtf16(const std::vector<uint8_t>& in, std::string& out) {
  if (in.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < in.size(); i += 2) {
    uint32_t c = in[i] | in[i + 1] << 8;
    if (c >= 0xDC00 && c < 0xE000) return false;
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 3 >= in.size()) return false;
      const uint32_t low = in[i + 2] | in[i + 3] << 8;
      if (low < 0xDC00 || low >= 0xE000) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

Type3View ReadType3(const NtlmBytes& m) {
  Type3View v;
  if (m.size() < 64 || std::memcmp(m.data(), "NTLMSSP", 8) != 0 || Le32(m, 8) != 3) return v;
  v.flags = Le32(m, 60);
  const bool unicode = (v.flags & 1) != 0, oem = (v.flags & 2) != 0;
  if (unicode == oem) return v;  // exactly one form of names
  std::vector<uint8_t> d, u, w;
  if (!Buffer(m, 12, v.lm) || !Buffer(m, 20, v.nt) || !Buffer(m, 28, d) || !Buffer(m, 36, u) ||
      !Buffer(m, 44, w)) {
    return v;
  }
  if (unicode) {
    if (!FromUtf16(d, v.domain) || !FromUtf16(u, v.user) || !FromUtf16(w, v.workstation)) return v;
  } else {
    v.domain.assign(d.begin(), d.end());
    v.user.assign(u.begin(), u.end());
    v.workstation.assign(w.begin(), w.end());
  }
  v.ok = true;
  return v;
}

TEST(Ntlm, Type3NamesAreReadAsItsFlagsSay) {
  std::array<uint8_t, 24> lm, nt;
  NtlmResponses("", kChallenge, lm, nt);
  // 8-bit names under the OEM flag, and not the Unicode one.
  const NtlmBytes oem = NtlmType3("AULA\\alumno", "alumno", "", kChallenge);
  Type3View v = ReadType3(oem);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.flags, 0x00008202u);
  EXPECT_EQ(v.domain, "AULA");
  EXPECT_EQ(v.user, "alumno");
  EXPECT_EQ(v.workstation, "alumno");
  EXPECT_EQ(v.lm, std::vector<uint8_t>(lm.begin(), lm.end()));
  EXPECT_EQ(v.nt, std::vector<uint8_t>(nt.begin(), nt.end()));

  // UTF-16LE names under the Unicode flag, read back from UTF-8 (an accent,
  // a character past 16 bits), the lengths in bytes.
  const std::string jose = "Jos\xC3\xA9", smile = "w\xF0\x9F\x98\x80";
  const NtlmBytes wide = NtlmType3("AULA\\" + jose, smile, "", kChallenge, true);
  v = ReadType3(wide);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.flags, 0x00008201u);
  EXPECT_EQ(v.domain, "AULA");
  EXPECT_EQ(v.user, jose);
  EXPECT_EQ(v.workstation, smile);
  EXPECT_EQ(wide[36], 8);  // four characters, two bytes each
  EXPECT_EQ(wide[44], 6);  // one character, then a surrogate pair
  EXPECT_EQ(wide.size(), 64u + 8 + 8 + 6 + 48);
  EXPECT_EQ(v.nt, std::vector<uint8_t>(nt.begin(), nt.end()));

  // A byte that is no UTF-8 (a Latin-1 name, a sequence cut short) stands
  // for itself.
  v = ReadType3(NtlmType3("D\\Jos\xE9", "x\xC3", "", kChallenge, true));
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.user, "Jos\xC3\xA9");
  EXPECT_EQ(v.workstation, "x\xC3\x83");
}

std::string Type2WithFlags(uint32_t flags) {
  std::vector<uint8_t> m(48, 0);
  std::memcpy(m.data(), "NTLMSSP", 8);
  m[8] = 2;
  for (int i = 0; i < 4; ++i) m[20 + i] = static_cast<uint8_t>(flags >> (8 * i));
  std::string out(Base64EncodedSize(m.size()) + 1, '\0');
  out.resize(Base64Encode(out.data(), out.size(), m.data(), m.size()));
  return out;
}

NtlmBytes Decode(const std::string& linea) {
  const std::string b64 = linea.substr(26, linea.size() - 28);
  NtlmBytes m(b64.size());
  m.resize(Base64Decode(m.data(), m.size(), b64.data(), b64.size()));
  return m;
}

TEST(Ntlm, TheHandshakeSendsNamesInTheFormTheProxyChose) {
  SetAccountDomain("AULA");
  std::string user, domain;
  GetAccountAndDomain(user, domain);
  // The type 1 offers both forms.
  NtlmHandshake h;
  ASSERT_TRUE(h.Avanzar(Reply(407, {" NTLM"})));
  const NtlmBytes t1 = Decode(h.linea());
  ASSERT_GE(t1.size(), 16u);
  EXPECT_EQ(Le32(t1, 12) & 3u, 3u);

  for (const uint32_t chosen :
       {kNtlmNegotiateOem, kNtlmNegotiateUnicode, kNtlmNegotiateOem | kNtlmNegotiateUnicode, 0u}) {
    NtlmHandshake step;
    ASSERT_TRUE(step.Avanzar(Reply(407, {" NTLM"})));
    ASSERT_TRUE(step.Avanzar(Reply(407, {" NTLM " + Type2WithFlags(chosen)})));
    const Type3View v = ReadType3(Decode(step.linea()));
    ASSERT_TRUE(v.ok) << chosen;
    EXPECT_EQ(v.flags & 3u, (chosen & kNtlmNegotiateUnicode) != 0 ? 1u : 2u) << chosen;
    EXPECT_EQ(v.domain, domain);
    EXPECT_EQ(v.user, user);
    EXPECT_EQ(v.workstation, user);
  }
  SetAccountDomain("");
}

}  // namespace
