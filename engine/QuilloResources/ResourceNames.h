#pragma once
// The names fixed at build time: product, maker, online installer, and the version text.

const char* getProductName();         // "Brevanic Drums"
const char* getManufacturerName();    // "QRV Audio"
const char* getOnlineInstallerName(); // "QRV Online Installer"
// The three bytes 0xB1 0xC0 0xDE, answered as the version text.
const char* getVersionString();
