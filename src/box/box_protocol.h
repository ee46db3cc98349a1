// The adapter box protocol: commands to the box, its notifications, rings and answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "box/box_frames.h"
#include "platform/window.h"

namespace core { class CORVADlg; }

namespace box {

class BoxProtocol {
 public:
  explicit BoxProtocol(core::CORVADlg& dlg) : dlg_(dlg) {}

  // Builds the message of the kind and writes it to port 0 (Part of every routing change and answer).
  void SendBoxCommand(int kind, int parameter);
  // Code 100: a box frame or line. Code 101: ACK (6) or NAK (21).
  void OnBoxText(const std::string& text);
  void OnBoxAck(int byte);
  // Timers 160 (routing re-synchronisation) and 1001 (ring supervision).
  void OnTimer(uint32_t id);

  // `boxReply`: the last ACK/NAK of the box; read and cleared by the start-up box recognition.
  int boxReply() const { return boxReply_; }
  void clearBoxReply() { boxReply_ = 0; }

 private:
  void OnNotification(const std::string& text);
  void OnRing(const std::string& text);
  void AnswerNotification();
  void ArmResync();

  core::CORVADlg& dlg_;
  int boxReply_ = 0;
};

}  // namespace box
