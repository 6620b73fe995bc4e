#include "hardwaretable.h"

// The identifier is what the devices compare with their own hardware field.
// Variants that differ only in housing, mounting or accessories run the same
// firmware and therefore carry the identifier of their base item.
const HardwareRow hardwareTable[] = {
        {"", "", ""},

        // Radio modules
        {"310.100", "Radio module RM100, 868 MHz", "310.100"},
        {"310.100A", "Radio module RM100, 868 MHz, external antenna", "310.100"},
        {"310.101", "Radio module RM100, 915 MHz", "310.101"},
        {"310.101A", "Radio module RM100, 915 MHz, external antenna", "310.101"},
        {"310.120", "Radio module RM120 low power, 868 MHz", "310.120"},
        {"310.120B001", "Radio module RM120 low power, conformal coating", "310.120"},
        {"310.130", "Radio module RM130 long range, 868 MHz", "310.130"},
        {"310.131", "Radio module RM130 long range, 915 MHz", "310.131"},
        {"310.140", "Radio module RM140 with UWB ranging", "310.140"},
        {"310.140C002", "Radio module RM140 with UWB ranging, revision 2", "310.140C002"},

        // Anchors
        {"320.200", "Anchor AN200 indoor, mains powered", "320.200"},
        {"320.200P", "Anchor AN200 indoor, PoE powered", "320.200"},
        {"320.210", "Anchor AN210 outdoor, IP67 housing", "320.210"},
        {"320.210H", "Anchor AN210 outdoor, IP67 housing, heater", "320.210"},
        {"320.220", "Anchor AN220 ceiling mount", "320.220"},
        {"320.230", "Anchor AN230 with Ethernet backhaul", "320.230"},
        {"320.230W", "Anchor AN230 with wireless backhaul", "320.230W"},
        {"320.240", "Anchor AN240 industrial, 24 V DC", "320.240"},
        {"320.240E005", "Anchor AN240 industrial, 24 V DC, external antenna", "320.240"},
        {"320.250", "Anchor AN250 battery powered", "320.250"},

        // Tags
        {"330.300", "Personal tag PT300 with button", "330.300"},
        {"330.300L", "Personal tag PT300 with button, lanyard", "330.300"},
        {"330.310", "Personal tag PT310 with buzzer and LED", "330.310"},
        {"330.320", "Asset tag AT320, screw mount", "330.320"},
        {"330.320M", "Asset tag AT320, magnetic mount", "330.320"},
        {"330.330", "Asset tag AT330 long life, 2 x AA", "330.330"},
        {"330.340", "Vehicle tag VT340, 12 to 24 V supply", "330.340"},
        {"330.350", "Wristband tag WT350", "330.350"},
        {"330.350S", "Wristband tag WT350, small strap", "330.350"},
        {"330.360", "Badge tag BT360 in card format", "330.360"},
        {"330.370", "Temperature tag TT370 with probe", "330.370"},
        {"330.370K010", "Temperature tag TT370 with probe, cold chain kit", "330.370"},

        // Gateways
        {"340.400", "Gateway GW400 Ethernet, DIN rail", "340.400"},
        {"340.400R", "Gateway GW400 Ethernet, 19 inch rack", "340.400"},
        {"340.410", "Gateway GW410 LTE with GNSS", "340.410"},
        {"340.410E", "Gateway GW410 LTE with GNSS, EU bands", "340.410"},
        {"340.420", "Gateway GW420 Wi-Fi and Ethernet", "340.420"},
        {"340.430", "Gateway GW430 industrial, RS-485", "340.430"},
        {"340.440", "Gateway GW440 compact, USB powered", "340.440"},

        // Repeaters, sensors and service equipment
        {"350.500", "Repeater RP500, mains powered", "350.500"},
        {"350.510", "Repeater RP510, solar powered", "350.510"},
        {"350.520", "USB radio stick US520 for service", "350.520"},
        {"350.530", "Door sensor DS530 with reed contact", "350.530"},
        {"350.540", "Evaluation board EB540 for RM140", "310.140"},
        {"350.550", "Programming adapter PA550, 6-pin", "350.550"},

        {nullptr, nullptr, nullptr},
};
