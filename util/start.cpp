// The fatal-error handler's clock and key wait, registered from util/.
#include "util/start.h"

#include "fatal/fatal.h"
#include "util/date.h"
#include "util/keyboard.h"

void util_start() {
    fatal_set_clock_hook([] { return date_text_month(date_today()); },
                         [] { return time_text(time_now()); });
    fatal_set_wait_hook([] { kbd_wait_key(); });
}
