#include <sensorlib/tarq.h>

// Placeholder until the simulated device lands.
int32_t TARQDebugLevel(int32_t) { return 0; }
int32_t TARQOpenDevice(void) { return -1; }
int32_t TARQShowVer(char *) { return -1; }
int32_t TARQQuery(uint32_t *) { return -1; }
int32_t TARQSensorInfo(SensorDesc *) { return -1; }
int32_t TARQInit(int32_t, MonitorParam *) { return -1; }
int32_t TARQCloseDevice(void) { return 0; }
