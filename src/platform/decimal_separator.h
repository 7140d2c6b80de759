#pragma once

// The system's decimal separator: one Windows-1252 character, read from the user's regional
// settings at start and again whenever the system announces a change of settings.
namespace platform {

// The separator in force. "." until Refresh or Set is called.
char DecimalSeparator();

// Overrides the separator; tests use it so they never depend on the machine's locale.
void SetDecimalSeparator(char separator);

// Reads the user's setting (POSIX: LC_NUMERIC of the environment; Windows: the regional
// decimal symbol) and returns its first character, or "." when it cannot be read or has
// no Windows-1252 form.
char ReadSystemDecimalSeparator();

// SetDecimalSeparator(ReadSystemDecimalSeparator()); while a DecimalSeparatorFreeze lives, the
// refresh waits until the last one ends.
void RefreshDecimalSeparator();

// Spans a run that converts numbers (an update, an undo): every number of the run is read with
// one separator, even when the window keeps handling the system's messages meanwhile.
class DecimalSeparatorFreeze {
 public:
  DecimalSeparatorFreeze();
  ~DecimalSeparatorFreeze();
  DecimalSeparatorFreeze(const DecimalSeparatorFreeze&) = delete;
  DecimalSeparatorFreeze& operator=(const DecimalSeparatorFreeze&) = delete;
};

}  // namespace platform
