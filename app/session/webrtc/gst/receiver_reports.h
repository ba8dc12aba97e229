#pragma once
// What the receiver says about the video we send, read from its RTCP report blocks about our
// stream (the packets themselves, and the RTP session's record of them): the round trip, the loss since its
// previous report, and from two reports what reached it in between. Any receiver sends these: the
// desktop viewer and a browser alike. Main thread.

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <mutex>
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

  // The newest block about our video as the RTCP packets carried it (the session's thread writes).
  struct Seen {
    std::mutex mutex;
    std::uint32_t ssrc = 0;
    std::optional<media::ReportBlock> block;
  };

private:
  std::optional<media::ReportBlock> read() const;

  GstElement* _session;
  GObject* _internal = nullptr;
  gulong _handler = 0;
  std::shared_ptr<Seen> _seen = std::make_shared<Seen>();
  std::optional<media::ReportBlock> _last;
  std::optional<media::ReportBlock> _lastOther;
  media::Milliseconds _lastAt{0};
};

}  // namespace quelma::gst
