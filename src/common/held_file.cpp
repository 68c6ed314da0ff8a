/*
 * Tries step at most HeldFileTries times and waits only between held tries, so 25 tries wait 24
 * times.
 */
#include "held_file.h"

bool RetryWhileHeld(const std::function<StepOutcome()> &step, const HeldFileWait &wait)
{
    for (int tries = 1;; ++tries) {
        const StepOutcome outcome = step();
        if (outcome != StepOutcome::Held)
            return outcome == StepOutcome::Done;
        if (tries == HeldFileTries)
            return false;
        wait(HeldFileWaitMs);
    }
}
