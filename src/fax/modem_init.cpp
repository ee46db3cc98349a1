/*
 * Prepares the modem as a timer-driven state machine in which modemState names the next step and
 * each handler arms the timer for the one after. A full start closes the ports, reopens them,
 * waits for the box to answer in state 20, then sends the commands of states 1 to 7. OnInitLine
 * moves on after each OK, state 8 finishes, and 10 to 12 report failures. The per-call run shares
 * modemState, the commands and the retry count, but has its own timers; ringConfirmed tells
 * OnInitLine which run a line belongs to.
 */
#include "fax/modem_init.h"

#include <string>

#include "core/main_dialog.h"
#include "core/messages.h"
#include "fax/fax_state.h"
#include "fax/links.h"
#include "fax/modem_channel.h"
#include "log/trace.h"
#include "platform/ui.h"

namespace fax {

namespace {

// Time allowed for a result line; it starts afresh after an echo or an ignored RING.
constexpr uint32_t kResultMs = 2000;

// The null for states outside 1 to 7 makes SendInitCommand return false, which sends the step
// handlers on to their ready, error and box branches.
const char* InitCommand(int state) {
  switch (state) {
    case 1: return "AT\r\n";
    case 2: return "ATH0\r\n";
    case 3: return "ATZ\r\n";
    // Q0 and V1 make the modem answer in words, which OnInitLine needs because it looks for the
    // texts OK and ERROR; E0 turns the command echo off from here on.
    case 4: return "AT&F&C1&D2X3Q0E0V1\r\n";
    case 5: return "ATS0=0S7=50\r\n";
    case 6: return "ATM0L0\r\n";
    case 7: return "AT+FCLASS=0\r\n";
    default: return nullptr;
  }
}

void ShowStatus(core::CORVADlg& dlg, const std::string& text) {
  dlg.st().g_lastErrorText.set(text);
  dlg.SetControlText(1029, text);
}

// Under g_hostMode 1 no box appears; the trace lines are written in both modes.
void Notice(core::CORVADlg& dlg, const char* text, unsigned icon) {
  if (dlg.st().g_hostMode == 1) return;
  plat::Ui().MessageBox(dlg.hwnd(), text, "Orvane", plat::MB_OK | icon);
}

}  // namespace

// Both values are needed: for a call of kind 'S' PerCallReady sets g_lineInUse but leaves callStep
// at 0.
bool ModemInit::CallRunning() const {
  const auto& st = dlg_.st();
  return st.g_lineInUse != 0 || st.callStep != 0;
}

// Stops pending steps before the ports close, so that none of them acts on a closed port, and
// leaves the reopening to timer 100.
void ModemInit::InitModem() {
  auto& st = dlg_.st();
  Trace("***InitModem Start*** タイマー停止");
  for (uint32_t id : {100u, 101u, 102u, 120u, 130u, 131u, 132u, 133u, 134u, 135u, 136u, 137u, 138u, 139u, 201u,
                      202u, 300u}) {
    dlg_.KillTimer(id);
  }
  // Without its timers a per-call initialisation is over; left set, it would block every later check.
  st.ringConfirmed = 0;
  st.g_modemRestarting = 1;
  if (!st.forcedReset) links::HostStatus(dlg_, 0, 0);
  st.g_initResult = 0;
  st.g_monitoring = 0;
  // Must be read before the ports are closed below. A port that was open gets 3000 ms before the
  // reopening, otherwise 1000 ms are enough.
  const bool wasOpen = links::IsPortOpen(dlg_, 0) || links::IsPortOpen(dlg_, 1);
  links::ClosePort(dlg_, 0);
  links::ClosePort(dlg_, 1);
  st.g_modemRestarting = 0;
  dlg_.SetTimer(100, wasOpen ? 3000 : 1000);
}

void ModemInit::OnTimer(uint32_t id) {
  switch (id) {
    case 100: OnPortsTimer(); break;
    case 101: OnStepTimer(); break;
    case 102: OnResultTimeout(false); break;
    case 110: OnTestTimeout(); break;
    case 201: OnCallStepTimer(); break;
    case 202: OnResultTimeout(true); break;
    case 11111: OnTestModeTick(); break;
    default: break;
  }
}

// State 20 needs a successful scan and both ports open; anything else gives 10. Timer 101 is armed
// either way, so a failure is also reported through OnStepTimer.
void ModemInit::OnPortsTimer() {
  auto& st = dlg_.st();
  dlg_.KillTimer(100);
  if (links::ScanPorts(dlg_)) {
    st.modemState = 20;
    if (!links::OpenPort(dlg_, 0) || !links::OpenPort(dlg_, 1)) st.modemState = 10;
  } else {
    st.modemState = 10;
  }
  Trace("***InitModem End*** NextState:%d[%s]", st.modemState, st.modemState == 10 ? "NG" : "OK");
  if (links::IsPortOpen(dlg_, 0) && st.modemState == 20) {
    // Gives BoxRecognition its single resend again. The reply to the command sent here is looked
    // at when timer 101 fires, 2500 ms later.
    s_.boxInitResent = 0;
    links::SendBoxCommand(dlg_, 0, 0);
  }
  st.g_modemReady = 0;
  dlg_.SetTimer(101, 2500);
  links::SetTrayState(dlg_, 2);
}

// Remembers the command so that OnInitLine can recognise its echo. modemState stays as it is: only
// an OK line advances it, and silence ends in OnResultTimeout.
bool ModemInit::SendInitCommand(int state, uint32_t resultTimer) {
  const char* command = InitCommand(state);
  if (command == nullptr) return false;
  s_.lastModemCommand = command;
  channel_.SendModemCommand(1, command);
  dlg_.SetTimer(resultTimer, kResultMs);
  return true;
}

// Runs one step per tick. A state without a branch, such as the 0 set by Ready, arms nothing, and
// the chain ends there.
void ModemInit::OnStepTimer() {
  auto& st = dlg_.st();
  dlg_.KillTimer(101);
  if (SendInitCommand(st.modemState, 102)) return;
  switch (st.modemState) {
    case 8: Ready(); break;
    case 10:
    case 11:
    case 12: ErrorState(st.modemState); break;
    case 20: BoxRecognition(); break;
    default: break;
  }
}

// State 0 ends the step chain. g_initResult must be 2 before AnswerRequester runs, because that is
// the value it posts.
void ModemInit::Ready() {
  auto& st = dlg_.st();
  st.modemState = 0;
  st.g_modemReady = 1;
  s_.initRetries = 0;  // the count is per initialisation: a completed one does not burden the next
  Trace("Modem Init End");
  plat::Ui().SetTitle(dlg_.hwnd(), "Orvane[2.0]  Version " + st.g_versionText);
  links::SetTrayState(dlg_, 0);
  ShowStatus(dlg_, "使用可能です。（待機中）");
  st.g_initResult = 2;
  st.g_modemSearchCount = -1;
  if (st.g_hostMode == 1) {
    if (st.g_hostRequest != 0) Trace("上位からのオンライン要求処理");
    Trace("初期化終了 %d", st.g_hostRequest);
    st.g_hostRequest = 0;
    st.g_monitoring = 1;
    dlg_.SetTimer(20, 2000);
  } else {
    st.g_monitoring = 0;
  }
  // Comes after g_monitoring is settled, since that value picks the command: 1 in host mode, 0
  // otherwise.
  links::SendBoxCommand(dlg_, st.g_monitoring ? 1 : 0, 0);
  st.forcedReset = 0;
  // The flag holds back one ready report to the host and is used up here, so the next
  // initialisation reports again.
  if (st.forcedResetNotify) {
    st.forcedResetNotify = 0;
  } else {
    links::HostStatus(dlg_, 1, st.g_monitoring);
  }
  AnswerRequester();
  // testInitActive keeps a countdown that is already running from being restarted by another
  // completed initialisation.
  if (s_.testMode && !s_.testInitActive) {
    dlg_.SetTimer(11111, 1000);
    s_.testInitTicks = 0;
    s_.testInitActive = 1;
  }
  st.g_reinitPending = 0;
}

// Posts the current g_initResult, so callers set that first. Clearing the requester ensures one
// answer per request.
void ModemInit::AnswerRequester() {
  auto& st = dlg_.st();
  if (st.settingsRequester == 0) return;
  plat::PostMessage(st.settingsRequester, core::WM_APP_SETTINGS, 0, st.g_initResult);
  st.settingsRequester = 0;
}

// Accepts the ACK byte 0x06, or g_boxAckForced in its place, and goes on to the first modem
// command. The first miss resends the box command and stays in state 20; a second miss leaves
// state 12, which the next tick reports as an error.
void ModemInit::BoxRecognition() {
  auto& st = dlg_.st();
  const int reply = st.g_boxAckForced ? 0x06 : links::BoxReply(dlg_);
  if (reply == 0x06) {
    Trace("装置認識OK");
    st.modemState = 1;
    s_.initRetries = 0;
    links::ClearBoxReply(dlg_);
    dlg_.SetTimer(101, 1500);
    return;
  }
  Trace("装置認識NG:%02X", reply);
  st.modemState = 12;
  if (!s_.boxInitResent) {
    s_.boxInitResent = 1;
    Trace("装置初期化再送");
    st.modemState = 20;
    links::SendBoxCommand(dlg_, 0, 0);
    st.g_modemReady = 0;
    links::SetTrayState(dlg_, 2);
  }
  links::ClearBoxReply(dlg_);
  dlg_.SetTimer(101, 1500);
}

// Each branch sets g_initResult (1, 3 or 4) before ErrorTail, which may post it to the settings
// requester. State 12 takes the default branch.
void ModemInit::ErrorState(int state) {
  auto& st = dlg_.st();
  const char* box = nullptr;
  unsigned icon = plat::MB_ICONWARNING;
  switch (state) {
    case 10:
      Trace("Modem Port Error");
      Trace("******* Orvane の検索に失敗しました。 *******");
      box = "Orvane の検索に失敗しました。\nOrvane の接続を確認してください。";
      icon = plat::MB_ICONERROR;
      st.g_initResult = 1;
      break;
    case 11:
      Trace("Modem Init Error");
      Trace("******* Orvane の設定中に異常が発生しました。 *******");
      box = "Orvane の設定中に異常が発生しました。\nOrvane の接続を確認してください。";
      ShowStatus(dlg_, "設定中に異常が発生しました。\nOrvane の接続を確認してください。");
      st.g_initResult = 3;
      s_.initRetries = 0;
      break;
    default:
      Trace("Machine Init Error");
      Trace("******* Orvane の認識に異常が発生しました。 *******");
      box = "Orvane の認識に異常が発生しました。\nOrvane の接続を確認してください。";
      ShowStatus(dlg_, "認識に異常が発生しました。\nOrvane の接続を確認してください。");
      st.g_initResult = 4;
      break;
  }
  // The tail runs before the notice: nothing that restarts or recovers waits for a click.
  ErrorTail(state);
  Notice(dlg_, box, icon);
}

// Both ports closed and the host told (unless a forced reset is under way); timer 21 shows the state.
void ModemInit::ReleaseAfterFailure() {
  auto& st = dlg_.st();
  if (!st.forcedReset) links::HostStatus(dlg_, 0, 0);
  st.forcedReset = 0;
  st.forcedResetNotify = 0;
  links::ClosePort(dlg_, 0);
  links::ClosePort(dlg_, 1);
  dlg_.SetTimer(21, 10);
}

// A waiting settings requester gets the result and no recovery is started. Without one, state 11
// starts recovery, while 10 and 12 do not.
void ModemInit::ErrorTail(int state) {
  auto& st = dlg_.st();
  ReleaseAfterFailure();
  if (st.settingsRequester != 0) {
    AnswerRequester();
  } else if (state == 11) {
    links::StartRecovery(dlg_);
  }
  links::SetTrayState(dlg_, 3);
  if (state == 10 || state == 11) links::FailedInitHandOver(dlg_);
  st.g_reinitPending = 0;
}

// Stops the result timer first, so that a line already received cannot also count as a time-out.
// Every outcome except an echo or an ignored RING arms the step timer, and the step handler then
// acts on the new state.
void ModemInit::OnInitLine(const std::string& line) {
  auto& st = dlg_.st();
  const bool perCall = st.ringConfirmed != 0;
  const uint32_t resultTimer = perCall ? 202 : 102;
  dlg_.KillTimer(resultTimer);
  if (Contains(line, "OK")) {
    // The OK to state 7 gives 8, which the step handlers take as ready.
    st.modemState += 1;
    const std::string text = dlg_.GetControlText(1005) + " -> " + line;
    dlg_.SetControlText(1005, text);
    Trace("Modem Init [%d] %s", st.ringConfirmed, text.c_str());
  } else if (Contains(line, "+FCERROR")) {
    // Tested before plain ERROR, which this text also contains, so that the trace can tell the two
    // apart.
    Trace("コマンドエラー1 %s", line.c_str());
    st.modemState = 11;
  } else if (Contains(line, "ERROR")) {
    Trace("コマンドエラー2 %s", line.c_str());
    st.modemState = 11;
  } else if (IsEcho(s_.lastModemCommand, line)) {
    Trace("エコーコマンド受信:%s", line.c_str());
    // The result is still to come: silence after an echo is an ordinary time-out.
    dlg_.SetTimer(resultTimer, kResultMs);
    return;
  } else if (perCall && line.rfind("RING", 0) == 0) {
    // The call being prepared for still rings at a modem on the line: an announcement, not the answer.
    Trace("Modem Init [%d] 着信通知 %s 無視", st.ringConfirmed, line.c_str());
    dlg_.SetTimer(resultTimer, kResultMs);
    return;
  } else {
    Trace("コマンドエラー3 %s", line.c_str());
    // An unexpected line fails at once; only silence is retried.
    st.modemState = 11;
  }
  dlg_.SetTimer(perCall ? 201 : 101, 100);
}

// Restarts the whole command sequence from state 1 after the first and second time-out; the third
// makes initRetries 3 and gives state 11. An OK in between does not reset the count, so time-outs
// at different steps add up.
void ModemInit::OnResultTimeout(bool perCall) {
  auto& st = dlg_.st();
  dlg_.KillTimer(perCall ? 202 : 102);
  s_.initRetries += 1;
  if (perCall) {
    Trace("モデム初期化タイムアウト２[%d] ST:%d Retry:%d", st.ringConfirmed, st.modemState, s_.initRetries);
  } else {
    Trace("モデム初期化タイムアウト ST:%d Retry:%d", st.modemState, s_.initRetries);
  }
  st.modemState = s_.initRetries < 3 ? 1 : 11;
  dlg_.SetTimer(perCall ? 201 : 101, 1000);
}

// Unlike OnStepTimer, treats every state other than 1 to 8 as a failure.
void ModemInit::OnCallStepTimer() {
  auto& st = dlg_.st();
  dlg_.KillTimer(201);
  if (SendInitCommand(st.modemState, 202)) return;
  if (st.modemState == 8) {
    PerCallReady();
  } else {
    PerCallError();
  }
}

// Ends the per-call run by clearing ringConfirmed, then claims the line if callerString starts
// with 'R' or 'S'. For any other or an empty string the line stays unclaimed and timer 10001 is
// not started.
void ModemInit::PerCallReady() {
  auto& st = dlg_.st();
  st.modemState = 0;
  st.g_modemReady = 1;
  s_.initRetries = 0;
  Trace("Modem Init2 End");
  st.g_initResult = 2;
  st.ringConfirmed = 0;
  const char kind = st.callerString.empty() ? '\0' : st.callerString[0];
  if (kind != 'R' && kind != 'S') {
    Trace("---RING--- 着信種別不定");
    return;
  }
  links::SendBoxCommand(dlg_, 2, 0);
  st.g_lineInUse = 1;
  st.callStep = kind == 'R' ? 1 : 0;
  dlg_.SetTimer(10001, 1000);
}

// g_initResult is set before AnswerRequester posts it, and the notice comes last so that recovery
// does not wait for a click.
void ModemInit::PerCallError() {
  auto& st = dlg_.st();
  Trace("Modem Error2");
  st.ringConfirmed = 0;
  s_.initRetries = 0;
  ShowStatus(dlg_, "初期化中に異常が発生しました。\nOrvane の接続を確認してください。");
  ReleaseAfterFailure();
  st.g_initResult = 3;
  if (st.settingsRequester != 0) {
    AnswerRequester();
  } else {
    links::StartRecovery(dlg_);
  }
  Notice(dlg_, "Orvane の初期化中に異常が発生しました。\nOrvane の接続を確認してください。", plat::MB_ICONWARNING);
}

// State 10 here means that a test answer is awaited, not the port error OnStepTimer reports under
// the same number. Timer 110 limits the wait to 500 ms.
void ModemInit::StartModemTest() {
  dlg_.st().modemState = 10;
  dlg_.SetTimer(110, 500);
  channel_.SendModemCommand(1, "AT\r\n");
}

void ModemInit::OnTestLine(const std::string& line) {
  dlg_.KillTimer(110);
  if (Contains(line, "OK")) {
    Trace("-+-+- MODEM TEST OK -+-+-");
    dlg_.st().modemState = 0;
  } else if (Contains(line, "+FCERROR")) {
    Trace("コマンドエラー4 %s", line.c_str());
  } else if (Contains(line, "ERROR")) {
    Trace("コマンドエラー5 %s", line.c_str());
  } else if (IsEcho(s_.lastModemCommand, line)) {
    Trace("エコーコマンド受信:%s", line.c_str());
  } else {
    Trace("コマンドエラー6 %s", line.c_str());
  }
}

// Silence starts the command sequence again on the ports as they are, without box recognition. The
// count starts at 1, so the second time-out that follows already gives state 11.
void ModemInit::OnTestTimeout() {
  auto& st = dlg_.st();
  dlg_.KillTimer(110);
  Trace("-+-+- MODEM TEST Failed -+-+-");
  st.g_monitoring = 0;
  st.g_modemReady = 0;
  s_.initRetries = 1;
  st.modemState = 1;
  dlg_.SetTimer(101, 500);
}

// Counts 600 one-second ticks, tracing every tenth: tick 10 shows 590 seconds left. At 600 the
// count stands still while CallRunning is checked on each tick.
void ModemInit::OnTestModeTick() {
  if (s_.testInitTicks < 600) {
    s_.testInitTicks += 1;
    if (s_.testInitTicks % 10 == 0) Trace("TestInit Last %d Sec", 600 - s_.testInitTicks);
  }
  // A restart now would take the running call's modem lines: it waits at its last tick until the line is idle.
  if (s_.testInitTicks < 600 || CallRunning()) return;
  dlg_.KillTimer(11111);
  s_.testInitTicks = 0;
  // Lets Ready start the next countdown, so the initialisation repeats for as long as testMode is
  // set.
  s_.testInitActive = 0;
  auto& st = dlg_.st();
  st.g_modemReady = 0;
  st.modemState = 1;
  dlg_.SetTimer(101, 2000);
  links::SetTrayState(dlg_, 2);
}

// A testMode of 0 also runs the initialisation, but Ready then starts no new countdown.
void ModemInit::RequestTestReinit(int testMode) {
  s_.testMode = testMode;
  auto& st = dlg_.st();
  if (CallRunning()) {
    // Postponed: the test-mode tick restarts the initialisation once the line is idle.
    Trace("TestInit 通信中のため保留");
    s_.testInitActive = 1;
    // Already at the limit, so the next tick only checks whether the line is idle.
    s_.testInitTicks = 600;
    dlg_.SetTimer(11111, 1000);
    return;
  }
  st.g_modemReady = 0;
  st.modemState = 1;
  dlg_.SetTimer(101, 2000);
}

}  // namespace fax
