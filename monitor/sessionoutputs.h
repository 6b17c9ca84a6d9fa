#ifndef SESSIONOUTPUTS_H
#define SESSIONOUTPUTS_H

class CommandLineOptions;
class MonitorSession;

// The outputs the command line asks for, added to a session's pipeline: the HTTP endpoint, the
// archive, MQTT and the alarms. The window program and the service add the same.
namespace SessionOutputs {
void add(const CommandLineOptions &options, MonitorSession *session);
} // namespace SessionOutputs

#endif
