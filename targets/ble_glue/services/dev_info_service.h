// Device information service: maker, serial number, firmware and software revisions, RPC version.
#pragma once

typedef struct BleServiceDevInfo BleServiceDevInfo;

BleServiceDevInfo* ble_svc_dev_info_start();
void ble_svc_dev_info_stop(BleServiceDevInfo* dev_info);
