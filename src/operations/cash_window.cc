/*
 * Runs the state of the cash deposit and withdrawal window. Show copies the device link settings;
 * a worker thread then takes the device lock, opens the port, asks how much cash the drawer holds,
 * and posts the answer back to the main loop, where QueryEnded stores it. SetInput and CheckInput
 * turn the typed amount into the confirm button's caption and enabled flag, checking a withdrawal
 * against the cash last reported. PressConfirm runs a "70," command on a command thread, whose end
 * closes the window or shows the error. Both threads' callbacks hold a weak copy of alive_, which
 * the destructor resets, so they do nothing once the window is gone.
 */
#include "operations/cash_window.h"

#include <mutex>

#include "common/main_loop.h"
#include "common/text.h"
#include "config/setting_readers.h"
#include "config/settings.h"
#include "device/cash_query.h"
#include "device/command_thread.h"
#include "device/device_lock.h"
#include "device/serial_port.h"

namespace tarvo {

namespace {

const char* const kQueryingText = "Se obtine valoare numerar din casa...";

// The input as a money amount: empty is zero, anything else must be a number.
bool InputAmount(const std::string& input, Amount& amount) {
  std::string text = Trim(input);
  if (text.empty()) {
    amount = Amount{};
    return true;
  }
  // Text Amount::Parse rejects, such as "12,5" or "abc" in the tests, makes the input invalid.
  if (!Amount::Parse(text, amount)) return false;
  // Rounding comes before any range check, so "0.004" becomes zero and "50.004" becomes 50, which
  // a 50 lei drawer allows.
  amount = RoundMoney(amount);
  return true;
}

}  // namespace

// Any mode other than kWithdrawal is taken as a deposit.
TF_Depuneri_Retragere::TF_Depuneri_Retragere(MainLoop& loop, MessageBox show_message, int mode)
    : loop_(loop), show_message_(std::move(show_message)), mode_(mode == kWithdrawal ? kWithdrawal : kDeposit) {}

TF_Depuneri_Retragere::~TF_Depuneri_Retragere() {
  // Resetting alive_ first turns any callback already queued to the main loop into a no-op.
  alive_.reset();
  // Waits for the worker, which may still be blocked on the device lock.
  if (query_worker_.joinable()) query_worker_.join();
}

void TF_Depuneri_Retragere::Show() {
  // A second Show while a query runs starts nothing.
  if (query_running_) return;
  status_ = kQueryingText;
  CheckInput();
  // Until the answer arrives, a withdrawal is checked against zero, so any positive amount reads
  // as too large.
  available_cash_ = Amount{};
  // Assigning to a joinable std::thread would call std::terminate, so the finished worker is
  // joined first.
  if (query_worker_.joinable()) query_worker_.join();  // an earlier query has already reported
  query_running_ = true;
  // The settings are read here on the main thread, and the worker gets copies by value.
  const DeviceLinkSettings link = ReadDeviceLink();
  const std::string port_name = link.port_name;
  const int speed = link.speed;
  std::weak_ptr<bool> alive = alive_;
  query_worker_ = std::thread([this, alive, port_name, speed] {
    bool ok = false;
    Amount cash;
    std::string error;
    {
      // The query mode of command 70 is switched inside the query, under the
      // lock, so a receipt's cash-out line can never run in it.
      std::lock_guard device_lock(TheDeviceLock());
      Tserial port;
      if (OpenDevicePort(port, port_name, speed, 2, error)) {
        ok = QueryCashAmount(&port, cash, error);
        // The port is closed before the lock is released, so the next holder finds it free.
        port.Close();
      }
    }
    // The result is copied into the posted call, which runs on the main loop's thread.
    loop_.PostToMain([this, alive, ok, cash, error] {
      if (!alive.expired()) QueryEnded(ok, cash, error);
    });
  });
}

void TF_Depuneri_Retragere::QueryEnded(bool ok, Amount cash, const std::string& error) {
  query_running_ = false;
  // After a failure, available_cash_ stays zero, so withdrawals stay blocked while deposits are
  // still allowed.
  if (!ok) {
    show_message_(error);
    status_ = error;
    return;
  }
  available_cash_ = cash;
  // The caption keeps what it said: it changes with the next change of the input.
  status_ = "Numerar disponibil in casa: " + cash.Plain() + " lei";
}

void TF_Depuneri_Retragere::SetInput(const std::string& text) {
  input_ = text;
  CheckInput();
}

void TF_Depuneri_Retragere::CheckInput() {
  Amount amount;
  confirm_enabled_ = false;
  // The checks run in order: invalid or negative, then zero, then over the drawer (withdrawals
  // only), then allowed. With 50 lei in the drawer, "50.01" is too large and "50" gives "Retrage
  // 50 lei".
  if (!InputAmount(input_, amount) || amount.IsNegative()) {
    confirm_caption_ = "Valoare introdusa este invalida";
  } else if (amount.IsZero()) {
    confirm_caption_ = "Introduceti suma";
  } else if (mode_ == kWithdrawal && amount > available_cash_) {
    confirm_caption_ = "Valoare este prea mare";
  } else {
    confirm_enabled_ = true;
    confirm_caption_ = std::string(mode_ == kWithdrawal ? "Retrage " : "Depune ") + amount.Plain() + " lei";
  }
}

std::string TF_Depuneri_Retragere::CashCommandText(int mode, Amount amount) {
  // Withdrawals are negated: withdrawing 40 gives "70,-40.00". A deposit of 10.0050 rounds to
  // "70,10.01".
  Amount signed_amount = mode == kWithdrawal ? -RoundMoney(amount) : RoundMoney(amount);
  return "70," + signed_amount.TwoDecimals();
}

bool TF_Depuneri_Retragere::PressConfirm() {
  if (!confirm_enabled_ || closed_) return false;
  Amount amount;
  if (!InputAmount(input_, amount)) return false;
  // Disabling the button before the thread starts makes a second press return false while the
  // command runs.
  confirm_enabled_ = false;
  confirm_running_ = true;
  auto thread = Thread_Command_Execution::Create(CashCommandText(mode_, amount), &loop_);
  std::weak_ptr<bool> alive = alive_;
  // The handler runs as a call queued to the main loop. On failure the window stays open with the
  // button enabled again.
  thread->SetTerminationHandler([this, alive](Thread_Command_Execution& ended) {
    if (alive.expired()) return;
    confirm_running_ = false;
    confirm_enabled_ = true;
    if (ended.Success()) {
      closed_ = true;
    } else {
      show_message_(ended.Error());
    }
  });
  thread->Start();
  return true;
}

// Does not stop a query or command already running; it only marks the window closed.
void TF_Depuneri_Retragere::PressExit() { closed_ = true; }

CashView TF_Depuneri_Retragere::View() const {
  CashView view;
  view.closed = closed_;
  view.mode = mode_;
  view.title = mode_ == kWithdrawal ? "Retragere numerar in casa" : "Depunere numerar in casa";
  view.input = input_;
  view.status = status_;
  view.confirm_caption = confirm_caption_;
  view.confirm_enabled = confirm_enabled_;
  view.colour = mode_ == kWithdrawal ? "rgb(254,186,188)" : "rgb(210,255,166)";
  view.busy = Busy();
  return view;
}

}  // namespace tarvo
