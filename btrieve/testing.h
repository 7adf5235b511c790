// Test hook of the Btrieve layer: back to the state of a fresh process.
#pragma once

// Forgets the presence check, the current file, the stack and the open mode. Files that
// are still open are not closed (tests close what they open).
void btv_test_reset();
