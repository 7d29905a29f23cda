// The last run as monitoring sees it: a file in the text exposition format
// for the node exporter's text-file collector.
#ifndef OVIXBACKUP_METRICS_H
#define OVIXBACKUP_METRICS_H

#include <string>

#include "runrecord.h"

#define METRICS_FILE "ovixbackup.prom"

// The metrics of record, each sample labelled with its target.
std::string formatMetrics(const RunRecord& record);

// Writes the metrics file into folder whole (a temporary name in the same
// folder, then a rename), when folder is a folder. 0 when written, ENOENT
// when there is no such folder (nothing to do), else the errno value.
int writeMetrics(const std::string& folder, const RunRecord& record);

#endif
