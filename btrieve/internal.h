// What the files of btrieve/ share among themselves (btrieve/ only).
#pragma once

#include "btrieve/btrieve.h"

// Per-file test resets, called by btv_test_reset.
void btv_call_test_reset();
void btv_file_test_reset();
void btv_ops_test_reset();

// Far address of host memory (null stays null), for the calls' buffers.
inline FarAddress btv_far(const void* p) { return platform_far(p); }
