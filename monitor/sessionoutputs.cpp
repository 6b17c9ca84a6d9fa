/*
 * Reads the parsed command line and attaches each enabled output to the session's cycle pipeline,
 * in this order: a metrics server, an archive writer and an MQTT publisher. A non-empty alarms
 * file turns on the session's alarms, with the program's full scale in gauss.
 */
#include "sessionoutputs.h"

#include "archivewriter.h"
#include "commandlineoptions.h"
#include "cyclepipeline.h"
#include "metricsserver.h"
#include "monitorsession.h"
#include "mqttpublisher.h"

void SessionOutputs::add(const CommandLineOptions &options, MonitorSession *session)
{
    CyclePipeline *pipeline = session->cyclePipeline();
    if (options.metrics.enabled()) {
        // The data service's --allow rules, and the archive for the page's module history.
        MetricsSettings http = options.metrics;
        // The metrics copy gets the access rules, and the archive's path only when archiving is
        // on, so the page has module history only then.
        http.access = options.access;
        if (options.archive.enabled())
            http.archiveFile = options.archive.filePath();
        pipeline->addOutput(new MetricsServer(http));
    }
    if (options.archive.enabled())
        pipeline->addOutput(new ArchiveWriter(options.archive));
    if (options.mqtt.enabled())
        pipeline->addOutput(new MqttPublisher(options.mqtt));
    if (!options.alarmsFile.isEmpty())
        session->enableAlarms(options.alarmsFile, options.alarmRules,
                              options.programFullScaleGauss());
}
