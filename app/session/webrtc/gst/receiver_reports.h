#pragma once
// What the receiver says about the video we send, read from the RTP session's own record of its
// receiver reports (RTCP report blocks about our stream): the round trip, the loss since its
// previous report, and from two reports what reached it in between. Any receiver sends these: the
// desktop viewer and a browser alike. Main thread.

#include <gst/gst.h>

#include <optional>

#include "app/session/webrtc/media/congestion_controller.h"
#include "app/session/webrtc/media/report_block.h"

namespace quelma::gst {

class ReceiverReports {
public:
  // `rtpSession`: the GstRtpSession element that carries the video (a reference is taken).
  explicit ReceiverReports(GstElement* rtpSession);
  ~ReceiverReports();
  ReceiverReports(const ReceiverReports&) = delete;
  ReceiverReports& operator=(const ReceiverReports&) = delete;

  // A report that arrived since the last call, or none.
  std::optional<media::LinkFeedback> poll(media::Milliseconds now);

private:
  std::optional<media::ReportBlock> read() const;

  GstElement* _session;
  std::optional<media::ReportBlock> _last;
  std::optional<media::ReportBlock> _lastOther;
  media::Milliseconds _lastAt{0};
};

}  // namespace quelma::gst
