// orva-inbox --demo: a demonstration reception without hardware. The simulated box and modem (orva-devsim)
// and orva get a private set of folders of their own, so nothing of the user's settings or devices is
// touched; the fax that the simulated remote machine sends arrives in the user's inbox, with its notification.
#pragma once

#include <string>
#include <sys/types.h>

#include "inbox/inbox.h"
#include "inbox/inbox_config.h"

namespace inbox {

class Demo {
 public:
  ~Demo();
  // Before the host link is opened: the private folders (environment), the device map, orva's settings, the
  // sample document and the simulated devices. The settings keep the user's folders. False after a line
  // saying why.
  bool Prepare(Settings* s);
  // Hooks the call into the running inbox: on-line -> the remote fax calls; delivered -> stop.
  void Attach(Inbox& inbox, uint64_t nowMs);

 private:
  std::string root_;
  pid_t devsim_ = 0;
  int devsimInput_ = -1;
  bool called_ = false;
  bool arrived_ = false;
};

}  // namespace inbox
