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

// SetDecimalSeparator(ReadSystemDecimalSeparator()).
void RefreshDecimalSeparator();

}  // namespace platform
