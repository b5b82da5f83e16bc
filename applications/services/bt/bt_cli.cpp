// The "bt" command: the radio stack's state, and in debug mode the controller's test modes.
#include <cstdio>

#include "bt_i.h"
#include "lib/toolbox/cli/args.h"
#include "lib/toolbox/cli/cli_command.h"
#include "lib/toolbox/cli/cli_registry.h"
#include "targets/zarn_hal/zarn_hal_bt.h"
#include "targets/zarn_hal/zarn_hal_rtc.h"
#include "zarn/core/kernel.h"
#include "zarn/core/record.h"

namespace {

constexpr uint32_t kRssiPeriodMs = 250;

void print_usage() {
    printf("Usage:\r\n");
    printf("bt <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    printf("\thci_info\t - HCI info\r\n");
    if(zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagDebug) && zarn_hal_bt_is_testing_supported()) {
        printf("\ttx_carrier <channel:0-39> <power:0-6>\t - start tx carrier test\r\n");
        printf("\trx_carrier <channel:0-39>\t - start rx carrier test\r\n");
        printf("\ttx_packet <channel:0-39> <pattern:0-5> <datarate:1-2>\t - start tx packet test\r\n");
        printf("\trx_packet <channel:0-39> <datarate:1-2>\t - start rx packer test\r\n");
    }
}

bool read_in_range(ZarnString* args, int min, int max, int* value) {
    return args_read_int_and_trim(args, value) && *value >= min && *value <= max;
}

bool read_channel(ZarnString* args, int* channel) {
    if(read_in_range(args, 0, 39, channel)) return true;
    printf("Incorrect or missing channel, expected int 0-39\r\n");
    return false;
}

bool read_datarate(ZarnString* args, int* datarate) {
    if(read_in_range(args, 1, 2, datarate)) return true;
    printf("Incorrect or missing datarate, expected int 1-2\r\n");
    return false;
}

void hci_info(ZarnString* args) {
    (void)args;
    ZarnString* buffer = zarn_string_alloc();
    zarn_hal_bt_dump_state(buffer);
    printf("%s\r\n", zarn_string_get_cstr(buffer));
    zarn_string_free(buffer);
}

void press_ctrl_c() {
    printf("Press CTRL+C to stop\r\n");
    fflush(stdout);
}

void wait_for_stop(PipeSide* pipe, bool rssi) {
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        if(rssi) {
            printf("RSSI: %6.1f dB\r", double(zarn_hal_bt_get_rssi()));
            fflush(stdout);
        }
        zarn_delay_ms(kRssiPeriodMs);
    }
}

void tx_carrier(PipeSide* pipe, ZarnString* args) {
    int channel = 0, power = 0;
    if(!read_channel(args, &channel)) return;
    if(!read_in_range(args, 0, 6, &power)) {
        printf("Incorrect or missing power, expected int 0-6\r\n");
        return;
    }
    printf("Transmitting carrier at %d channel at %d dB power\r\n", channel, power);
    press_ctrl_c();
    zarn_hal_bt_start_tone_tx(uint8_t(channel), uint8_t(0x19 + power));
    wait_for_stop(pipe, false);
    zarn_hal_bt_stop_tone_tx();
}

void rx_carrier(PipeSide* pipe, ZarnString* args) {
    int channel = 0;
    if(!read_channel(args, &channel)) return;
    printf("Receiving carrier at %d channel\r\n", channel);
    press_ctrl_c();
    zarn_hal_bt_start_rx(uint8_t(channel));
    wait_for_stop(pipe, true);
    zarn_hal_bt_stop_rx();
}

void tx_packet(PipeSide* pipe, ZarnString* args) {
    int channel = 0, pattern = 0, datarate = 0;
    if(!read_channel(args, &channel)) return;
    if(!read_in_range(args, 0, 5, &pattern)) {
        printf("Incorrect or missing pattern, expected int 0-5 \r\n");
        printf("0 - Pseudo-Random bit sequence 9\r\n");
        printf("1 - Pattern of alternating bits '11110000'\r\n");
        printf("2 - Pattern of alternating bits '10101010'\r\n");
        printf("3 - Pseudo-Random bit sequence 15\r\n");
        printf("4 - Pattern of All '1' bits\r\n");
        printf("5 - Pattern of All '0' bits\r\n");
        return;
    }
    if(!read_datarate(args, &datarate)) return;
    printf("Transmitting %d pattern packet at %d channel at %d M datarate\r\n", pattern, channel, datarate);
    press_ctrl_c();
    zarn_hal_bt_start_packet_tx(uint8_t(channel), uint8_t(pattern), uint8_t(datarate));
    wait_for_stop(pipe, false);
    const uint32_t packets = zarn_hal_bt_get_transmitted_packets();
    zarn_hal_bt_stop_packet_test();
    printf("Transmitted %lu packets\r\n", static_cast<unsigned long>(packets));
}

void rx_packet(PipeSide* pipe, ZarnString* args) {
    int channel = 0, datarate = 0;
    if(!read_channel(args, &channel)) return;
    if(!read_datarate(args, &datarate)) return;
    printf("Receiving packets at %d channel at %d M datarate\r\n", channel, datarate);
    press_ctrl_c();
    zarn_hal_bt_start_packet_rx(uint8_t(channel), uint8_t(datarate));
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        printf("RSSI: %03.1f dB\r", double(zarn_hal_bt_get_rssi()));
        fflush(stdout);
        zarn_delay_ms(kRssiPeriodMs);
    }
    const uint16_t packets = zarn_hal_bt_stop_packet_test();
    printf("Received %hu packets\r\n", packets);
}

void bt_cli(PipeSide* pipe, ZarnString* args, void* context) {
    (void)context;
    ZarnString* command = zarn_string_alloc();
    const bool have = args_read_string_and_trim(args, command);
    const bool testing = zarn_hal_rtc_is_flag_set(ZarnHalRtcFlagDebug) && zarn_hal_bt_is_testing_supported();
    void (*test)(PipeSide*, ZarnString*) = nullptr;
    if(have && testing) {
        if(zarn_string_equal_str(command, "tx_carrier")) test = tx_carrier;
        if(zarn_string_equal_str(command, "rx_carrier")) test = rx_carrier;
        if(zarn_string_equal_str(command, "tx_packet")) test = tx_packet;
        if(zarn_string_equal_str(command, "rx_packet")) test = rx_packet;
    }
    if(have && zarn_string_equal_str(command, "hci_info")) {
        hci_info(args);
    } else if(test) {
        auto* bt = static_cast<Bt*>(zarn_record_open(RECORD_BT));
        bt_disconnect(bt);
        test(pipe, args);
        bt_profile_restore_default(bt);
        BtSettings settings;
        bt_get_settings(bt, &settings);
        if(settings.enabled) bt_set_settings(bt, &settings);
        zarn_record_close(RECORD_BT);
    } else {
        print_usage();
    }
    zarn_string_free(command);
}

} // namespace

void bt_on_system_start(void) {
    auto* cli = static_cast<CliRegistry*>(zarn_record_open(RECORD_CLI));
    cli_registry_add_command(cli, "bt", CliCommandFlagDefault, bt_cli, nullptr);
    zarn_record_close(RECORD_CLI);
}
