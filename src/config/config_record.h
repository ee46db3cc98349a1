// The configuration record: every setting of "Config.ini" under its key, plus the unsaved port texts and the
// file-name format copies. Strings are UTF-8; their limits are CP932 byte counts applied when they are read.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace config {

struct ConfigRecord {
  // "SYSTEM"
  std::string registry;      // "REGISTRY" as read (g_RegKey holds the value in use)
  int deviceCheck = 1;       // "DEVICE CHECK"
  // "[]" (never written)
  std::string hwctl64;       // "HWCTL64"
  std::string deviceId;      // "DEVICE ID"
  std::string devmapSerial;  // "DEVMAP SERIAL"
  std::string devmapModem1;  // "DEVMAP MODEM", first field
  std::string devmapModem2;  // "DEVMAP MODEM", second field
  // "CONFIG", in file order
  int16_t machinePort = 0;         // "MACHINE PORT"
  int16_t faxPort = 0;             // "FAX PORT"
  int32_t machineBaudrate = 9600;  // "MACHINE BAUDRATE"
  int32_t faxBaudrate = 9600;      // "FAX BAUDRATE"
  int16_t ringMax = 1;             // "RING MAX"
  std::string faxCsi;              // "FAX CSI"
  uint8_t changeTime = 10;         // "CHANGE TIME"
  uint8_t callTime = 10;           // "CALL TIME"
  uint8_t selectMode = 2;          // "SELECT MODE"
  uint8_t faxBaud = 110;           // "FAX BAUD"
  uint8_t faxPapersize = 170;      // "FAX PAPERSIZE"
  int8_t sendFilename = 1;         // "SEND FILENAME"
  int8_t recvFilename = 1;         // "RECV FILENAME"
  int8_t checkFaxerror = 1;        // "CHECK FAXERROR"
  int8_t trainingCheck = 0;        // "TRAINING CHECK": 1 answers a bad training with FTT instead of CFR
  int16_t faxScanlineTime = 10;    // "FAX SCANLINE TIME": minimum scan-line time asked in the DIS, 10 or 0 ms
  int8_t faxEcm = 0;               // "FAX ECM": 1 offers error correction (T.30 Annex A) in the DIS
  int8_t copyQualityCheck = 0;     // "COPY QUALITY CHECK": 1 answers a damaged page with RTN instead of MCF
  std::string sendFilenameFormat = "MLSF%s_%s";  // "SEND FILENAME FORMAT"
  std::string recvFilenameFormat = "MLRF%s_%s";  // "RECV FILENAME FORMAT"
  uint8_t dialDetectTime = 0;      // "DIAL DETECT TIME"
  std::string localLineno;         // "LOCAL LINENO"
  uint8_t outLineSelectMode = 0;   // "OUT LINE SELECT MODE"
  std::string areaNo;              // "AREA NO"
  uint8_t lineVoltageType = 0;     // "LINE VOLTAGE TYPE"
  std::string portName1 = "USB Serial Port (COM";  // "PORT NAME1"
  std::string portName2;           // "PORT NAME2"
  int16_t faxCommandWaitTime = 10;   // "FAX COMMAND WAIT TIME"
  int16_t faxInitWaitTime = 3000;    // "FAX INIT WAIT TIME"
  // Unsaved
  std::string boxPortText;    // port discovery's description of the box port (128 bytes)
  std::string modemPortText;  // and of the modem port
  std::string sendFormatCopy;  // file-name formats as the call end and the converter take them
  std::string recvFormatCopy;
  std::array<uint8_t, 85> portset{};  // "portset.dat", uninterpreted
};

}  // namespace config
