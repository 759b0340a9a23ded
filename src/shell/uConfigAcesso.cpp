// The technician lock of the main window: opening the log-in dialog, checking an entry
// and the start-at-logon switch. The lock work fills these in.
#include "shell/uConfig.h"

void TfrmConfig::btnEditarConfigClick() {}

void TfrmConfig::ButtonOkClick() {}

void TfrmConfig::chkStartWithWinClick() {}
