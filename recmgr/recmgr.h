// The resident record manager: an embedded engine on SQLite behind interrupt 0x7B.
#pragma once

// Puts the record manager's handler at interrupt 0x7B, vector offset 0x0033, as the
// resident program does when it loads.
void recmgr_install();
