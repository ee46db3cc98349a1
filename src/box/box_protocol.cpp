#include "box/box_protocol.h"

#include <cstdio>
#include <cstring>

#include "config/config_record.h"
#include "config/setting_values.h"
#include "core/main_dialog.h"
#include "core/messages.h"
#include "host/host_link.h"
#include "log/trace.h"
#include "serial/ports.h"

namespace box {

namespace {

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

void BoxProtocol::SendBoxCommand(int kind, int parameter) {
  auto& st = dlg_.st();
  std::string msg = BuildBoxMessage(kind, parameter, dlg_.cfg());
  if (msg.empty()) {
    Trace("MAC Write[%d]:%s", kind + 1, "");
    return;
  }
  st.lastBoxCommand = kind;
  if (kind == kRouteToFaxMachine) st.g_monitoring = 0;
  if (kind == kRouteConfigured) st.g_monitoring = 1;
  if (kind == kLineRelease) dlg_.SetTimer(130, 2000);
  Trace("MAC Write[%d]:%s", kind + 1, msg.c_str());
  dlg_.SetControlText(1005, msg);
  // Nothing is kept for later: a command that the box did not get is a failure the trace must show.
  const bool open = dlg_.ports().IsOpen(0);
  if (!dlg_.ports().WritePort(msg.data(), msg.size(), 0))
    Trace("MAC Write[%d] Failed: %s", kind + 1, open ? "the box's port did not take it" : "the box's port is closed");
}

void BoxProtocol::OnBoxText(const std::string& text) {
  if (ParseNotification(text).valid) {
    OnNotification(text);
  } else if (StartsWith(text, "RING")) {
    OnRing(text);
  }
}

void BoxProtocol::OnNotification(const std::string& text) {
  auto& st = dlg_.st();
  const Notification n = ParseNotification(text);
  if (n.code == 0) {
    dlg_.host().ReReadDestFolders();
    char kind;
    if (n.callType == '0') {
      Trace("[受信]ローカル発信");
      kind = 'S';
    } else if (n.callType == '1') {
      Trace("[受信]外線着信");
      kind = 'R';
    } else {
      Trace("[受信]その他(%X)", n.callType);
      kind = 'O';
    }
    // The first character carries the direction and the digits follow: call type '1' with digits
    // 12345 gives "R12345".
    st.callerString = std::string(1, kind) + n.digits;
    Trace("    取得電話番号 %d:%s", static_cast<int>(n.digits.size()), st.callerString.c_str() + 1);
    if (kind == 'S') {
      st.callerString = NormaliseDialledNumber(st.callerString, dlg_.cfg().areaNo);
    } else if (kind == 'R') {
      // A withheld number comes either as the single digit 0 or as no digits; both end as
      // "RGuest".
      if (n.digits.size() == 1 && st.callerString == "R0") {
        Trace("    電話番号非通知1");
        st.callerString = "RGuest";
      } else if (n.digits.empty()) {
        Trace("    電話番号非通知2");
        st.callerString += "Guest";
      }
    }
    Trace("[受信] %s 電話番号:%s", st.callerString[0] == 'S' ? "発信" : "着信", st.callerString.c_str());
    AnswerNotification();
  } else if (n.code == 1) {
    const uint8_t* r = n.reason;
    if (std::memcmp(r, "ACDB", 4) == 0) {
      Trace("[受信]番号無し");
    } else if (std::memcmp(r, "AA1B", 4) == 0) {
      Trace("[受信]受信エラー");
    } else if (std::memcmp(r, "AA2B", 4) == 0) {
      Trace("[受信]電文異常");
    } else {
      Trace("[受信]番号非通知　その他(%X,%X,%X,%X)", r[0], r[1], r[2], r[3]);
    }
    // Every reason, known or not, gives the same anonymous caller; the reason only changes the
    // trace.
    st.callerString = "RGuest";
    AnswerNotification();
  } else {
    Trace("[受信]処理コード不定[%02X]", n.code);
    // An unknown code is refused whatever the monitoring state, and callerString keeps its earlier
    // value.
    SendBoxCommand(kAnswerNak, 0);
    ArmResync();
  }
}

void BoxProtocol::AnswerNotification() {
  auto& st = dlg_.st();
  if (st.g_monitoring == 1 && !st.configOpen) {
    SendBoxCommand(kAnswerAck, 0);
  } else {
    SendBoxCommand(kAnswerNak, 0);
    ArmResync();
  }
}

void BoxProtocol::ArmResync() {
  dlg_.SetTimer(160, 3000);
  dlg_.st().notifyHandshake = 1;
}

void BoxProtocol::OnRing(const std::string& text) {
  auto& st = dlg_.st();
  if (st.configOpen) {
    Trace("---RING--- 設定画面オープン中");
    ArmResync();
    return;
  }
  if (st.g_monitoring == 0) {
    Trace("---RING--- ＦＡＸ未監視中");
    return;
  }
  if (st.g_lineInUse) {
    Trace("---RING--- モデムオフフック中？");
    return;
  }
  const int ringMax = static_cast<int>(config::InUse(config::kRingMaxValues, dlg_.cfg().ringMax));
  dlg_.SetTimer(1001, 6000);
  ++st.ringCount;
  Trace("MODEM EVENT:%s  %d / %d", text.c_str(), st.ringCount, ringMax);
  if (st.ringCount < ringMax) {
    Trace("---RING--- RING カウント未達成[%d/%d]", st.ringCount, ringMax);
    return;
  }
  dlg_.KillTimer(9998);
  st.disconnectTicks = 0;
  dlg_.KillTimer(1001);
  if (st.ringConfirmed == 1) {
    Trace("---RING--- 着信処理中 %d", st.ringCount);
    return;
  }
  st.ringConfirmed = 1;
  Trace("---RING--- RING 確定 %d", st.ringCount);
  st.ringCount = 0;
  // The per-call modem initialisation takes over from here.
  st.modemState = 1;
  dlg_.SetTimer(201, 100);
}

void BoxProtocol::OnBoxAck(int byte) {
  auto& st = dlg_.st();
  if (byte == 6) {
    boxReply_ = 6;
    Trace("MACHINE RecvRet[%d] :ACK", st.lastBoxCommand);
    if (st.notifyHandshake == 1) {
      st.notifyHandshake = 2;
    } else if (st.notifyHandshake == 2) {
      st.notifyHandshake = 0;
    }
    dlg_.host().OnConfigBoxAnswer(true);
    // A settings window is waiting for this answer. The code is cleared after posting so that a
    // later answer is not reported to it again.
    if (st.g_boxRequestCode != 0) {
      plat::PostMessage(st.settingsRequester, core::WM_APP_SETTINGS, static_cast<plat::WPARAM>(st.g_boxRequestCode), 1);
      st.g_boxRequestCode = 0;
    }
    if (st.lastBoxCommand == kLineRelease) {
      dlg_.KillTimer(130);
      dlg_.SetTimer(132, 50);
    }
  } else if (byte == 21) {
    boxReply_ = 21;
    Trace("MACHINE RecvRet[%d] :NAK", st.lastBoxCommand);
    dlg_.host().OnConfigBoxAnswer(false);
    if (st.g_boxRequestCode != 0) {
      plat::PostMessage(st.settingsRequester, core::WM_APP_SETTINGS, static_cast<plat::WPARAM>(st.g_boxRequestCode), 0);
      Trace("回線操作中のため設定画面[Code:%d]での操作は行えない", st.g_boxRequestCode);
      st.g_boxRequestCode = 0;
    }
  }
}

void BoxProtocol::OnTimer(uint32_t id) {
  auto& st = dlg_.st();
  if (id == 160) {
    // The timer keeps running in state 1, so the route command is repeated until an ACK moves the
    // state to 2.
    if (st.notifyHandshake == 1) {
      SendBoxCommand(kRouteToFaxMachine, 0);
    } else if (st.notifyHandshake == 2) {
      dlg_.KillTimer(160);
      SendBoxCommand(kRouteConfigured, 0);
    }
  } else if (id == 1001) {
    dlg_.KillTimer(1001);
    Trace("RING 停止 %d", st.ringCount);
    st.ringCount = 0;
  }
}

}  // namespace box
