// The USB device descriptor of a phone with its three strings, as GetUSBDeviceDescriptor fills it.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr int QTK_USB_STRING_CHARS = 255;

struct QTKUSBDeviceDescriptor {
    std::uint16_t bcdUSB;
    BYTE bDeviceClass;
    BYTE bDeviceSubClass;
    BYTE bDeviceProtocol;
    BYTE bMaxPacketSize0;
    std::uint16_t idVendor;
    std::uint16_t idProduct;
    std::uint16_t bcdDevice;
    char manufacturer[QTK_USB_STRING_CHARS];  // ANSI, zero-filled
    char product[QTK_USB_STRING_CHARS];
    char serialNumber[QTK_USB_STRING_CHARS];
    BYTE bNumConfigurations;
};
