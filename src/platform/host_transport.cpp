// The host transport's parts common to every system: the record format, the diagnostic sink, message names.
#include "platform/host_transport.h"

#include <cstdio>
#include <cstring>

namespace plat {

namespace {

constexpr char kMagic[4] = {'O', 'R', 'V', 'M'};
constexpr uint8_t kVersion = 1;
constexpr size_t kHeader = 6;  // magic, version, name length
void PutLe64(std::string& out, int64_t v) {
  // Shifting the unsigned form gives the two's complement bytes, lowest first: -2 is written as FE
  // followed by seven FF.
  auto u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

int64_t GetLe64(const char* p) {
  uint64_t u = 0;
  // Without the step through unsigned char, a byte of 0x80 or more would be sign-extended where
  // char is signed and would set all the higher bits.
  for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return static_cast<int64_t>(u);
}


bool SameAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsTransportableMessageName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Bytes from 0x80 up are refused whether char is signed (negative, so caught by the first
    // test) or unsigned (caught by the second).
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

void HostTransport::SetDiagnostic(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(sinkMu_);
  sink_ = std::move(sink);
}

void HostTransport::SetAcceptedNames(std::function<bool(std::string_view name)> accept) {
  std::lock_guard lock(sinkMu_);
  accept_ = std::move(accept);
}

void HostTransport::SetSeries(std::function<SeriesPart(std::string_view name, WPARAM wParam)> part) {
  std::lock_guard lock(sinkMu_);
  series_ = std::move(part);
}

HostTransport::SeriesPart HostTransport::PartOf(std::string_view name, WPARAM wParam) {
  std::lock_guard lock(sinkMu_);
  return series_ ? series_(name, wParam) : SeriesPart::kAlone;
}

void HostTransport::Report(const std::string& text) {
  // The sink runs with sinkMu_ held, so it must not call Report or one of the setters on this
  // transport: the mutex is not recursive.
  std::lock_guard lock(sinkMu_);
  if (sink_) {
    sink_(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

std::string HostTransport::Encode(std::string_view name, int64_t wParam, int64_t lParam) {
  std::string out(kMagic, sizeof kMagic);
  out.push_back(static_cast<char>(kVersion));
  // The length has one byte, so a name may have at most 255 characters; Post checks this before it
  // encodes.
  out.push_back(static_cast<char>(name.size()));
  out.append(name);
  PutLe64(out, wParam);
  PutLe64(out, lParam);
  return out;
}

// The outputs are written only after every check has passed, so a refused record leaves them
// untouched.
bool HostTransport::Decode(std::string_view d, std::string* name, int64_t* wParam, int64_t* lParam) {
  if (d.size() < kHeader || std::memcmp(d.data(), kMagic, sizeof kMagic) != 0) return false;
  if (static_cast<uint8_t>(d[4]) != kVersion) return false;
  size_t n = static_cast<uint8_t>(d[5]);
  // The exact size keeps both GetLe64 reads inside the record and rules out trailing bytes: a name
  // of 5 characters needs 6 + 5 + 16 = 27.
  if (d.size() != kHeader + n + 16) return false;
  std::string_view nm = d.substr(kHeader, n);
  if (!IsTransportableMessageName(nm)) return false;
  *name = std::string(nm);
  *wParam = GetLe64(d.data() + kHeader + n);
  *lParam = GetLe64(d.data() + kHeader + n + 8);
  return true;
}

bool IsLiveWindow(HWND hwnd) {
  if (hwnd == 0) return false;
  if (IsWindow(hwnd)) return true;
  // The cast gives null when no transport is installed or it is of another kind; then only local
  // windows count as live.
  auto* t = dynamic_cast<HostTransport*>(GetRemoteTransport());
  return t && t->IsLive(hwnd);
}

uint32_t FindRegisteredMessage(std::string_view name) {
  for (uint32_t id = kFirstRegisteredMessage; id <= 0xFFFF; ++id) {
    std::string n = RegisteredMessageName(id);
    // The first id without a name ends the search, which relies on ids being given out upwards
    // without gaps.
    if (n.empty()) return 0;
    if (SameAsciiNoCase(n, name)) return id;
  }
  return 0;
}

}  // namespace plat
