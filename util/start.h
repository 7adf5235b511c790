// What a program's start gives the fatal-error handler from util/: the clock's texts of its
// report (today as date_text_month writes it, the time as time_text does) and the key press
// the out-of-memory report waits for (kbd_wait_key). The handler sits a floor below util/
// and reaches these only through the hooks this registers (fatal/fatal.h).
#pragma once

// Registers the handler's clock and key wait; idempotent. Every program that can end in the
// handler calls it first thing, and so does every test program above the handler's floor
// (util/test_main.cpp).
void util_start();
