// The writer thread's body: events off the channel, one line each to stdout.
#ifndef REV_REPORT_EVENT_WRITER_H_
#define REV_REPORT_EVENT_WRITER_H_

#include <memory>

#include "report/event_channel.h"
#include "report/out.h"

namespace rev {

// Body of the writer thread: takes events off the channel until it is closed
// and empty, drops level events that come too soon after the last written
// one, and hands every other event's line to the sink, in channel order.
void run_event_writer(EventReceiver& events, const LineSink& sink, const WriterClock& clock);

// Writes one line to stdout; when that fails (the reader went away) ends the
// process at once with status 0.
void write_stdout_line_or_exit(std::string_view line);

}  // namespace rev

#endif  // REV_REPORT_EVENT_WRITER_H_
