/* Touches PAGES fresh pages of zeroed static storage, one write each, and
 * exits: against the same program with one page it shows what a first-touched
 * page costs a process on this machine (the fault, the zeroing, the unmap at
 * exit). flexgreen's fields alone are 53 such pages. */
#include <stddef.h>

#define PAGE 4096
static volatile char storage[PAGES * PAGE];

int main(void)
{
    for (size_t i = 0; i < PAGES; ++i) {
        storage[i * PAGE] = 1;
    }
    return 0;
}
