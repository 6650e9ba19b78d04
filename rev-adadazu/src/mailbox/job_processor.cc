/*
 * Defines the virtual destructor, through which owners destroy concrete processors.
 */
#include "mailbox/job_processor.h"

namespace rev {

JobProcessor::~JobProcessor() = default;

}  // namespace rev
