// How the process's heap hands large blocks back to the system.
#ifndef REV_MAIN_HEAP_POLICY_H_
#define REV_MAIN_HEAP_POLICY_H_

namespace rev {

// Makes every allocation of 128 KiB or more a mapping of its own, returned
// to the system when freed. Without it the C library raises that limit
// after the first large block is freed, and the model buffers of ended
// sessions stay resident in the heap, growing with each start. Called once,
// before any thread starts.
void keep_large_allocations_mapped();

}  // namespace rev

#endif  // REV_MAIN_HEAP_POLICY_H_
