#pragma once
// A PulseAudio server in a folder of its own with two silent outputs: "host_out" (what the host
// computer plays; the host captures its monitor) and "viewer_out" (the viewer's default output,
// whose monitor the caller listens to). PULSE_SERVER points this process at it while it lives.
// What the live sound tests and the sound benchmark play on.

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

namespace quelma::testing {

class SoundServer {
public:
  bool start() {
    if (!_dir.isValid()) return false;
    const QString socket = _dir.path() + "/native";
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", _dir.path());
    env.insert("HOME", _dir.path());
    _server.setProcessEnvironment(env);
    _server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _server.setStandardOutputFile(QProcess::nullDevice());
    _server.start(
        "pulseaudio",
        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-level=error", "-L",
         "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
         "module-null-sink sink_name=viewer_out rate=48000", "-L", "module-null-sink sink_name=host_out rate=48000"});
    if (!_server.waitForStarted(5000)) return false;
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    for (int i = 0; i < 50; ++i) {
      if (pactl({"set-default-sink", "viewer_out"})) return true;
      QThread::msleep(100);
    }
    return false;
  }
  ~SoundServer() {
    qunsetenv("PULSE_SERVER");
    if (_server.state() != QProcess::NotRunning) {
      _server.terminate();
      if (!_server.waitForFinished(3000)) _server.kill();
      _server.waitForFinished(1000);
    }
  }

  // One pactl command against this server; true when it succeeded.
  static bool pactl(const QStringList& arguments) { return QProcess::execute("pactl", arguments) == 0; }

  // Another silent output, named `name` (its monitor is `name`.monitor).
  static bool addOutput(const QString& name) {
    return pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=48000"});
  }

  qint64 pid() const { return _server.processId(); }

private:
  QTemporaryDir _dir;
  QProcess _server;
};

}  // namespace quelma::testing
