// The codec's conversions on Linux: glibc's iconv tables.
#include <iconv.h>

#include <cerrno>

#include "platform/codec_system.h"

namespace plat::codec_system {
namespace {

// One iconv descriptor per direction and thread; iconv_t is not safe to share between threads.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of in as possible, appending to out. Returns the number of input bytes consumed;
  // *err is 0 when everything was consumed, else the iconv errno (EILSEQ or EINVAL) at the stop position.
  std::size_t Run(std::string_view in, std::string& out, int* err) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    *err = 0;
    while (srcLeft > 0) {
      char buf[1024];
      char* dst = buf;
      std::size_t dstLeft = sizeof buf;
      const std::size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      out.append(buf, static_cast<std::size_t>(dst - buf));
      if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
        *err = errno;
        break;
      }
    }
    return in.size() - srcLeft;
  }

 private:
  iconv_t cd_;
};

std::size_t Convert(Converter& c, std::string_view in, std::string& out, int* err) {
  if (c.ok()) return c.Run(in, out, err);
  *err = EINVAL;
  return 0;
}

}  // namespace

std::size_t Utf8ToCp932(std::string_view in, std::string& out, int* err) {
  thread_local Converter c("CP932", "UTF-8");
  return Convert(c, in, out, err);
}

std::size_t Cp932ToUtf8(std::string_view in, std::string& out, int* err) {
  thread_local Converter c("UTF-8", "CP932");
  return Convert(c, in, out, err);
}

std::size_t Utf16LeToUtf8(std::string_view in, std::string& out, int* err) {
  thread_local Converter c("UTF-8", "UTF-16LE");
  return Convert(c, in, out, err);
}

}  // namespace plat::codec_system
