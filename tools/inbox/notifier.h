// Desktop notifications on the session bus (org.freedesktop.Notifications), when there is one. A
// notification for a file has an "open" action: the desktop's default viewer shows the file.
#pragma once

#include <memory>
#include <string>

namespace inbox {

class Notifier {
 public:
  Notifier();
  ~Notifier();
  // Connects to the session bus; false (and why) when there is none.
  bool Connect(std::string* error);
  // Summary and body are plain text (escaped for servers that read markup); image: a PNG path or empty;
  // file: what the "open" action opens, or empty for none.
  bool Notify(const std::string& summary, const std::string& body, const std::string& image, const std::string& file,
              std::string* error);

 private:
  struct Bus;
  std::unique_ptr<Bus> bus_;
};

}  // namespace inbox
