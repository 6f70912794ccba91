#include "diskserver/store/podentry.h"

PodEntry podTable[kPodSlots];
FastSem podTableSem;
