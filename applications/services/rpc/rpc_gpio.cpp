// GPIO RPC handlers: mode, pull, level and 5 V output of the eight header pins a host may drive.
#include "rpc_enum.h"
#include "rpc_i.h"

#include <array>
#include <iterator>

#include "applications/services/power/power.h"
#include "targets/zarn_hal/zarn_hal_gpio.h"
#include "zarn/core/record.h"
#include "targets/zarn_hal/zarn_hal_resources.h"

namespace {

// In the order of PB_Gpio_GpioPin.
const std::array<const GpioPin*, 8> header_pins = {&gpio_ext_pc0, &gpio_ext_pc1, &gpio_ext_pc3, &gpio_ext_pb2,
    &gpio_ext_pb3, &gpio_ext_pa4, &gpio_ext_pa6, &gpio_ext_pa7};

// Other comes first, so it has the value 0 and the zero-initialised pin_modes starts with it for
// each pin.
enum class PinMode : uint8_t { Other, Input, Output };

// The pin's mode as the hardware has it, whoever configured it.
PinMode pin_mode(uint32_t pin) {
    switch(zarn_hal_gpio_get_mode(header_pins[pin])) {
    case GpioModeInput: return PinMode::Input;
    case GpioModeOutputPushPull:
    case GpioModeOutputOpenDrain: return PinMode::Output;
    default: return PinMode::Other;
    }
}

// The table index of a requested pin; false for a number outside the header's pins.
bool header_pin(const PB_Gpio_GpioPin& field, uint32_t* pin) {
    *pin = rpc_enum_value(field);
    // The raw number is unsigned, so one comparison covers both ends: 2 selects gpio_ext_pc3,
    // while 8 fails and -1 fails as 4294967295. The index is written even on failure, so callers
    // may use it only after true.
    return *pin < header_pins.size();
}

void reply(RpcSession* session, const PB_Main* request, PB_CommandStatus status) {
    rpc_send_and_release_empty(session, request->command_id, status);
}

void set_pin_mode(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    const PB_Gpio_SetPinMode& set = request->content.gpio_set_pin_mode;
    uint32_t pin;
    if(!header_pin(set.pin, &pin)) return reply(session, request, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
    switch(rpc_enum_value(set.mode)) {
    case PB_Gpio_GpioPinMode_INPUT:
        zarn_hal_gpio_init(header_pins[pin], GpioModeInput, GpioPullNo, GpioSpeedLow);
        break;
    case PB_Gpio_GpioPinMode_OUTPUT:
        zarn_hal_gpio_write(header_pins[pin], false);
        zarn_hal_gpio_init(header_pins[pin], GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow);
        break;
    default: return reply(session, request, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
    }
    reply(session, request, PB_CommandStatus_OK);
}

void set_input_pull(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    const PB_Gpio_SetInputPull& set = request->content.gpio_set_input_pull;
    uint32_t pin;
    if(!header_pin(set.pin, &pin)) return reply(session, request, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
    if(pin_mode(pin) != PinMode::Input) return reply(session, request, PB_CommandStatus_ERROR_GPIO_MODE_INCORRECT);
    GpioPull pull;
    switch(rpc_enum_value(set.pull_mode)) {
    case PB_Gpio_GpioInputPull_NO: pull = GpioPullNo; break;
    case PB_Gpio_GpioInputPull_UP: pull = GpioPullUp; break;
    case PB_Gpio_GpioInputPull_DOWN: pull = GpioPullDown; break;
    default: return reply(session, request, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
    }
    zarn_hal_gpio_init(header_pins[pin], GpioModeInput, pull, GpioSpeedLow);
    reply(session, request, PB_CommandStatus_OK);
}

void get_pin_mode(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    uint32_t pin;
    if(!header_pin(request->content.gpio_get_pin_mode.pin, &pin)) {
        return reply(session, request, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
    }
    const PinMode mode = pin_mode(pin);
    if(mode == PinMode::Other) return reply(session, request, PB_CommandStatus_ERROR_GPIO_UNKNOWN_PIN_MODE);
    PB_Main response = PB_Main_init_zero;
    response.command_id = request->command_id;
    response.command_status = PB_CommandStatus_OK;
    response.which_content = PB_Main_gpio_get_pin_mode_response_tag;
    response.content.gpio_get_pin_mode_response.mode =
        mode == PinMode::Input ? PB_Gpio_GpioPinMode_INPUT : PB_Gpio_GpioPinMode_OUTPUT;
    rpc_send_and_release(session, &response);
}

void read_pin(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    uint32_t pin;
    if(!header_pin(request->content.gpio_read_pin.pin, &pin)) {
        return reply(session, request, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
    }
    if(pin_mode(pin) != PinMode::Input) return reply(session, request, PB_CommandStatus_ERROR_GPIO_MODE_INCORRECT);
    PB_Main response = PB_Main_init_zero;
    response.command_id = request->command_id;
    response.command_status = PB_CommandStatus_OK;
    response.which_content = PB_Main_gpio_read_pin_response_tag;
    response.content.gpio_read_pin_response.value = zarn_hal_gpio_read(header_pins[pin]) ? 1 : 0;
    rpc_send_and_release(session, &response);
}

void write_pin(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    const PB_Gpio_WritePin& write = request->content.gpio_write_pin;
    uint32_t pin;
    if(!header_pin(write.pin, &pin)) return reply(session, request, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
    if(pin_mode(pin) != PinMode::Output) return reply(session, request, PB_CommandStatus_ERROR_GPIO_MODE_INCORRECT);
    zarn_hal_gpio_write(header_pins[pin], write.value != 0);
    PB_Main response = PB_Main_init_zero;
    response.command_id = request->command_id;
    response.command_status = PB_CommandStatus_OK;
    rpc_send_and_release(session, &response);
}

// The 5 V output on the header belongs to the power service, which keeps it off while USB feeds it.
Power* open_power() {
    // Leaves the record open: the caller must close it once it has finished with the pointer.
    return static_cast<Power*>(zarn_record_open(RECORD_POWER));
}

void get_otg_mode(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    PB_Main response = PB_Main_init_zero;
    response.command_id = request->command_id;
    response.command_status = PB_CommandStatus_OK;
    response.which_content = PB_Main_gpio_get_otg_mode_response_tag;
    // The state is taken into a local so that the record can be closed before the reply is built
    // and sent.
    const bool enabled = power_is_otg_enabled(open_power());
    zarn_record_close(RECORD_POWER);
    response.content.gpio_get_otg_mode_response.mode = enabled ? PB_Gpio_GpioOtgMode_ON : PB_Gpio_GpioOtgMode_OFF;
    rpc_send_and_release(session, &response);
}

void set_otg_mode(const PB_Main* request, void* context) {
    RpcSession* session = static_cast<RpcSession*>(context);
    const uint32_t mode = rpc_enum_value(request->content.gpio_set_otg_mode.mode);
    // Checked before the power service is opened. Without this, an unknown number would count as
    // off in the comparison below and switch the output off.
    if(mode != PB_Gpio_GpioOtgMode_ON && mode != PB_Gpio_GpioOtgMode_OFF) {
        return reply(session, request, PB_CommandStatus_ERROR_INVALID_PARAMETERS);
    }
    power_enable_otg(open_power(), mode == PB_Gpio_GpioOtgMode_ON);
    zarn_record_close(RECORD_POWER);
    // OK says that the request went to the power service. A host that needs the resulting state
    // asks with get_otg_mode.
    reply(session, request, PB_CommandStatus_OK);
}

} // namespace

// Allocates nothing: the session itself is the handlers' context, and the null result matches the
// missing free function in the systems table. The noted pin modes belong to no session, so a pin
// set up in one session keeps its mode for the next.
void* rpc_system_gpio_alloc(RpcSession* session) {
    static constexpr RpcHandlerEntry handlers[] = {
        {PB_Main_gpio_set_pin_mode_tag, set_pin_mode},
        {PB_Main_gpio_set_input_pull_tag, set_input_pull},
        {PB_Main_gpio_get_pin_mode_tag, get_pin_mode},
        {PB_Main_gpio_read_pin_tag, read_pin},
        {PB_Main_gpio_write_pin_tag, write_pin},
        {PB_Main_gpio_get_otg_mode_tag, get_otg_mode},
        {PB_Main_gpio_set_otg_mode_tag, set_otg_mode},
    };
    rpc_add_handlers(session, handlers, std::size(handlers), session);
    return nullptr;
}
