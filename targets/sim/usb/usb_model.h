// The board's USB port: the peripheral model behind the chip port, the virtual host on the other end
// of the cable and the control commands that plug and unplug it.
#pragma once

namespace sim {

struct Board;
class UsbHost;
class UsbPeripheral;

// Creates the peripheral and the host (plugged), installs the peripheral as the chip's USB port and
// registers the control command "usb". A second call changes nothing.
void usb_model_init(Board& board);

// The models made by usb_model_init, for tests; null before it.
UsbPeripheral* usb_model_peripheral();
UsbHost* usb_model_host();

} // namespace sim
