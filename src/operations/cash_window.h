// The cash in and out window, TF_Depuneri_Retragere: asks the device how
// much cash its drawer holds, checks the operator's amount against it for a
// withdrawal, and sends one cash in/out command. Nothing here draws: the
// console shows View() and types into the input.
//
// Thread contract: owned by the application core; every method, and the
// destructor, runs on the main loop's thread. The cash query runs on a worker
// of the window that holds the device lock while it switches the shared
// command 70 into its query mode and back (the catalogue's commands are only
// touched under that lock); the confirm runs on a command thread. Their end
// notices come back as calls queued to the main loop, which do nothing once
// the window is gone. The destructor waits for the query's worker, so the
// owner destroys the window after the main loop has ended or once Busy() is
// false (the worker may wait for the device lock behind a command thread that
// needs the loop).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/amount.h"

namespace tarvo {

class MainLoop;

struct CashView {
  bool closed = false;
  int mode = 0;                  // 0 deposit, 1 withdrawal
  std::string title;
  std::string input;
  std::string status;            // the label under the input
  std::string confirm_caption;
  bool confirm_enabled = false;
  std::string colour;            // the confirm button's colour, CSS "rgb(r,g,b)"
  bool busy = false;             // the query or the cash command is running
};

class TF_Depuneri_Retragere {
 public:
  using MessageBox = std::function<void(const std::string& text)>;

  static constexpr int kDeposit = 0;
  static constexpr int kWithdrawal = 1;

  // The mode is fixed for the window's life.
  TF_Depuneri_Retragere(MainLoop& loop, MessageBox show_message, int mode);
  ~TF_Depuneri_Retragere();
  TF_Depuneri_Retragere(const TF_Depuneri_Retragere&) = delete;
  TF_Depuneri_Retragere& operator=(const TF_Depuneri_Retragere&) = delete;

  // Checks the (empty) input and starts the cash query.
  void Show();
  // Every change of the input runs the input check.
  void SetInput(const std::string& text);
  // Sends the amount; false (nothing sent) while the button is disabled.
  bool PressConfirm();
  // "Iesire": closes without sending anything.
  void PressExit();

  bool Closed() const { return closed_; }
  bool Busy() const { return query_running_ || confirm_running_; }
  int Mode() const { return mode_; }
  Amount AvailableCash() const { return available_cash_; }
  CashView View() const;

  // The command text for a typed amount in a mode: "70," and the signed
  // amount with two decimals.
  static std::string CashCommandText(int mode, Amount amount);

 private:
  void CheckInput();
  void QueryEnded(bool ok, Amount cash, const std::string& error);

  MainLoop& loop_;
  MessageBox show_message_;
  const int mode_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::thread query_worker_;
  bool query_running_ = false;
  bool confirm_running_ = false;
  bool closed_ = false;
  Amount available_cash_;
  std::string input_;
  std::string status_;
  std::string confirm_caption_;
  bool confirm_enabled_ = false;
};

}  // namespace tarvo
