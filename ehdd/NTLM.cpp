/*
 * Builds and reads the NTLM version 1 messages for proxy log-on and steps through them once per
 * connection. NtlmHandshake::Avanzar turns a 407 that names NTLM into a Base64 type 1 line, then
 * turns the next reply's type 2 into a type 3 line. The type 3's LM and NT responses come from
 * NtlmResponses, using DES keys made by NtlmDesKey. Messages are byte vectors filled little-endian
 * through Put16, Put32 and Field; Aceptado and Reiniciar end or restart the steps.
 */
#include "ehdd/NTLM.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/md4.h>

#include <cctype>
#include <cstring>

#include "base/Account.h"
#include "base/Base64.h"
#include "ehdd/THTTPReply.h"

namespace {

// Upper bound on a decoded type 2; longer texts are refused before anything is decoded into the
// stack buffer.
constexpr size_t kMaxType2 = 280;

void Put16(NtlmBytes& m, size_t at, uint16_t v) {
  m[at] = v & 0xFF;
  m[at + 1] = v >> 8;
}
void Put32(NtlmBytes& m, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) m[at + i] = (v >> (8 * i)) & 0xFF;
}
// A security buffer: length, maximum length, offset.
void Field(NtlmBytes& m, size_t at, size_t length, size_t offset) {
  // Length and maximum length are the same value and are cut to 16 bits, so callers keep names at
  // or under 0x3FFF bytes before any widening.
  Put16(m, at, static_cast<uint16_t>(length));
  Put16(m, at + 2, static_cast<uint16_t>(length));
  Put32(m, at + 4, static_cast<uint32_t>(offset));
}

std::string Base64(const NtlmBytes& m) {
  std::string out(Base64EncodedSize(m.size()) + 1, '\0');
  size_t n = Base64Encode(out.data(), out.size(), m.data(), m.size());
  out.resize(n);
  return out;
}

std::array<uint8_t, 8> DesEncrypt(const uint8_t* seven, const uint8_t* block) {
  // One DES-ECB block: the 7 key bytes become an 8-byte key with parity, then the 8-byte block is
  // encrypted once.
  std::array<uint8_t, 8> key = NtlmDesKey(seven);
  DES_cblock des_key;
  std::memcpy(des_key, key.data(), 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&des_key, &schedule);
  DES_cblock in, out;
  std::memcpy(in, block, 8);
  DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
  std::array<uint8_t, 8> result;
  std::memcpy(result.data(), out, 8);
  return result;
}

// UTF-8 text as UTF-16LE bytes; a byte that does not start a whole UTF-8
// sequence stands for itself.
std::string Utf16Le(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&out](uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  };
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = b[i];
    size_t extra = 0;  // continuation bytes the lead byte announces
    if (c >= 0xC2 && c <= 0xDF) extra = 1;
    if (c >= 0xE0 && c <= 0xEF) extra = 2;
    if (c >= 0xF0 && c <= 0xF4) extra = 3;
    if (i + extra >= n) extra = 0;  // cut short: the byte stands for itself
    uint32_t code = c;
    if (extra > 0) {
      // The lead byte keeps 5, 4 or 3 payload bits for 1, 2 or 3 continuation bytes; e.g. C3 A9
      // gives 0x03 << 6 | 0x29 = 0xE9.
      code = c & (0x3F >> extra);
      for (size_t k = 1; k <= extra; ++k) {
        if ((b[i + k] & 0xC0) != 0x80) {
          extra = 0;
          break;
        }
        code = code << 6 | (b[i + k] & 0x3F);
      }
      // Over-long forms, surrogates and what lies past the last code point
      // are not UTF-8.
      const uint32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
      if (extra > 0 && (code < least || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF)) {
        extra = 0;
      }
      // A rejected sequence leaves extra at 0, so only the lead byte is emitted and the bytes
      // after it are read again on their own.
      if (extra == 0) code = c;
    }
    if (code >= 0x10000) {
      // Code points above 0xFFFF become a surrogate pair: U+1F600 gives 0xF600, then 0xD83D and
      // 0xDE00.
      put(0xD800 | ((code - 0x10000) >> 10));
      put(0xDC00 | ((code - 0x10000) & 0x3FF));
    } else {
      put(code);
    }
    i += extra + 1;
  }
  return out;
}

}  // namespace

// Each key byte takes the next 7 input bits, clears bit 0 and sets it when bits 1 to 7 hold an
// even count. Seven 0xFF bytes give eight 0xFE bytes, since each already has seven ones.
std::array<uint8_t, 8> NtlmDesKey(const uint8_t* s) {
  std::array<uint8_t, 8> k;
  k[0] = s[0];
  k[1] = static_cast<uint8_t>((s[0] << 7) | (s[1] >> 1));
  k[2] = static_cast<uint8_t>((s[1] << 6) | (s[2] >> 2));
  k[3] = static_cast<uint8_t>((s[2] << 5) | (s[3] >> 3));
  k[4] = static_cast<uint8_t>((s[3] << 4) | (s[4] >> 4));
  k[5] = static_cast<uint8_t>((s[4] << 3) | (s[5] >> 5));
  k[6] = static_cast<uint8_t>((s[5] << 2) | (s[6] >> 6));
  k[7] = static_cast<uint8_t>(s[6] << 1);
  for (uint8_t& b : k) {
    b &= 0xFE;
    int bits = 0;
    for (int i = 1; i < 8; ++i) bits += (b >> i) & 1;
    if (bits % 2 == 0) b |= 1;  // odd parity
  }
  return k;
}

std::array<uint8_t, 21> NtlmLmHash(const std::string& password) {
  uint8_t upper[14] = {};
  // At most 14 bytes are upper-cased into a zero-filled buffer, so longer passwords are cut and
  // shorter ones padded with zeros.
  for (size_t i = 0; i < password.size() && i < 14; ++i) {
    upper[i] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(password[i])));
  }
  static const uint8_t kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
  std::array<uint8_t, 21> hash{};
  // Each 7-byte half keys one encryption of the fixed 8-byte text; bytes 16 to 20 stay zero so
  // NtlmDesResponse can take three keys.
  auto a = DesEncrypt(upper, kMagic);
  auto b = DesEncrypt(upper + 7, kMagic);
  std::memcpy(hash.data(), a.data(), 8);
  std::memcpy(hash.data() + 8, b.data(), 8);
  return hash;
}

std::array<uint8_t, 21> NtlmNtHash(const std::string& password) {
  std::vector<uint8_t> wide(password.size() * 2, 0);
  // Each byte becomes a two-byte unit with a zero high byte before MD4, which fills the first 16
  // of the 21 bytes.
  for (size_t i = 0; i < password.size(); ++i) wide[2 * i] = static_cast<uint8_t>(password[i]);
  std::array<uint8_t, 21> hash{};
  MD4(wide.data(), wide.size(), hash.data());
  return hash;
}

std::array<uint8_t, 24> NtlmDesResponse(const std::array<uint8_t, 21>& hash,
                                        const std::array<uint8_t, 8>& challenge) {
  std::array<uint8_t, 24> response;
  for (int i = 0; i < 3; ++i) {
    // The three keys are the 7-byte runs at hash offsets 0, 7 and 14.
    auto part = DesEncrypt(hash.data() + 7 * i, challenge.data());
    std::memcpy(response.data() + 8 * i, part.data(), 8);
  }
  return response;
}

void NtlmResponses(const std::string& password, const std::array<uint8_t, 8>& challenge,
                   std::array<uint8_t, 24>& lm, std::array<uint8_t, 24>& nt) {
  lm = NtlmDesResponse(NtlmLmHash(password), challenge);
  nt = NtlmDesResponse(NtlmNtHash(password), challenge);
}

NtlmBytes NtlmType1(const std::string& user, const std::string& domain) {
  if (user.size() > 0x3FFF || domain.size() > 0x3FFF) return {};
  // User "bob" and domain "CORP" give 39 bytes, with the user at offset 32 and the domain at 35.
  // The 8-byte copy includes the signature's ending zero.
  NtlmBytes m(32 + user.size() + domain.size(), 0);
  std::memcpy(m.data(), "NTLMSSP", 8);
  Put32(m, 8, 1);
  Put32(m, 12, 0x0000B203);
  Field(m, 16, domain.size(), 32 + user.size());
  Field(m, 24, user.size(), 32);
  std::memcpy(m.data() + 32, user.data(), user.size());
  std::memcpy(m.data() + 32 + user.size(), domain.data(), domain.size());
  return m;
}

bool NtlmParseType2(const std::string& base64, std::array<uint8_t, 8>& challenge) {
  uint32_t flags = 0;
  return NtlmParseType2(base64, challenge, flags);
}

bool NtlmParseType2(const std::string& base64, std::array<uint8_t, 8>& challenge, uint32_t& flags) {
  // The decoded size is known from the text: three bytes per four
  // characters, less one per '=' of padding.
  size_t padding = 0;
  while (padding < 2 && padding < base64.size() && base64[base64.size() - 1 - padding] == '=') {
    ++padding;
  }
  // Example: a 40-character text ending "==" decodes to at most 30 - 2 = 28 bytes and is read. The
  // check runs before decoding into the fixed buffer.
  if (base64.empty() || base64.size() / 4 * 3 - padding > kMaxType2) return false;
  uint8_t message[kMaxType2] = {};
  size_t n = Base64Decode(message, sizeof(message), base64.data(), base64.size());
  // The challenge is bytes 24 to 31, inside the 32 bytes required here.
  if (n < 32 || std::memcmp(message, "NTLMSSP", 8) != 0 || message[8] != 2) return false;
  std::memcpy(challenge.data(), message + 24, 8);
  flags = static_cast<uint32_t>(message[20]) | static_cast<uint32_t>(message[21]) << 8 |
          static_cast<uint32_t>(message[22]) << 16 | static_cast<uint32_t>(message[23]) << 24;
  return true;
}

NtlmBytes NtlmType3(const std::string& domain_and_user, const std::string& workstation,
                    const std::string& password, const std::array<uint8_t, 8>& challenge,
                    bool unicode) {
  // The first backslash splits domain from user, else the first slash. With neither, the whole
  // text is the user and the domain is empty.
  size_t cut = domain_and_user.find('\\');
  if (cut == std::string::npos) cut = domain_and_user.find('/');
  std::string domain, user;
  if (cut == std::string::npos) {
    user = domain_and_user;
  } else {
    domain = domain_and_user.substr(0, cut);
    user = domain_and_user.substr(cut + 1);
  }
  // Every length and offset must fit its 16-bit field.
  if (domain.size() > 0x3FFF || user.size() > 0x3FFF || workstation.size() > 0x3FFF) return {};
  // Names are checked before widening; UTF-16LE output is at most twice the input, so each name
  // stays under 0x8000 bytes.
  const std::string workstation_name = unicode ? Utf16Le(workstation) : workstation;
  if (unicode) {
    domain = Utf16Le(domain);
    user = Utf16Le(user);
  }
  const size_t d = domain.size(), u = user.size(), w = workstation_name.size();
  // 64 bytes of header, then the names, then the LM and NT responses of 24 bytes each. Domain "D",
  // user "u" and workstation "w" in 8-bit form give names = 67 and a 115-byte message.
  const size_t names = 64 + d + u + w;
  NtlmBytes m(names + 48, 0);
  std::memcpy(m.data(), "NTLMSSP", 8);
  Put32(m, 8, 3);
  Field(m, 12, 24, names);
  Field(m, 20, 24, names + 24);
  Field(m, 28, d, 64);
  Field(m, 36, u, 64 + d);
  Field(m, 44, w, 64 + d + u);
  Field(m, 52, 0, m.size());
  Put32(m, 60, 0x00008200 | (unicode ? kNtlmNegotiateUnicode : kNtlmNegotiateOem));
  std::memcpy(m.data() + 64, domain.data(), d);
  std::memcpy(m.data() + 64 + d, user.data(), u);
  std::memcpy(m.data() + 64 + d + u, workstation_name.data(), w);
  std::array<uint8_t, 24> lm, nt;
  NtlmResponses(password, challenge, lm, nt);
  std::memcpy(m.data() + names, lm.data(), 24);
  std::memcpy(m.data() + names + 24, nt.data(), 24);
  return m;
}

bool NtlmHandshake::Avanzar(const THTTPReply& reply) {
  if (paso_ == kNinguno) {
    // Only a 407 whose proxy-authenticate names NTLM starts the exchange; the challenge is cleared
    // and the account's user and domain are read.
    if (reply.status != 407 || !HeaderContains(reply, "proxy-authenticate", " ntlm", true)) {
      return false;
    }
    challenge_.fill(0);
    GetAccountAndDomain(user_, domain_);
    // Names past what a 16-bit field holds are cut.
    user_.resize(std::min<size_t>(user_.size(), 255));
    domain_.resize(std::min<size_t>(domain_.size(), 255));
    linea_ = "Proxy-Authorization: NTLM " + Base64(NtlmType1(user_, domain_)) + "\r\n";
    paso_ = kTipo1;
    return true;
  }
  if (paso_ == kTipo1) {
    std::string value;
    // The Base64 text is taken from the seventh character on, past the matched " ntlm" and one
    // separator. A value of six characters or fewer is refused.
    if (HeaderValueStartingWith(reply, "proxy-authenticate", " ntlm", value, true) &&
        value.size() > 6 && NtlmParseType2(value.substr(6), challenge_, flags_type2_)) {
      // The names go in the form the proxy chose from those the type 1
      // offered.
      const bool unicode = (flags_type2_ & kNtlmNegotiateUnicode) != 0;
      linea_ = "Proxy-Authorization: NTLM " +
               Base64(NtlmType3(domain_ + "\\" + user_, user_, "", challenge_, unicode)) + "\r\n";
      paso_ = kTipo3;
      return true;
    }
    Reiniciar();
    return false;
  }
  // Any reply once the type 3 is out, or after success, resets the steps and asks for no further
  // request.
  Reiniciar();
  return false;
}
