// The device facade that the application calls: one object per opened camera, owning
// its device record (camera::kData, "the hand").
//
// Every operation follows one skeleton: offer the call to the override hook, trace the
// entry line, check the facade and its hand, route by the chip code to one family
// object, trace the exit line with the result. The register operations check the hand
// before the hook and trace no entry or exit line.
//
// The log callback and level are remembered process-wide and handed to the trace log at
// once; construction and each initialisation hand them over again, so they survive a
// reset of the trace log (which every record destruction does).
#pragma once

#include <cstdint>
#include <memory>

#include "devlink/CDebugMessage.h"
#include "families/CoreInterface.h"

namespace fw {

class camera {
 public:
  // The device record; adds nothing to CoreInterface.
  class kData : public CoreInterface {
   public:
    ~kData() override;
  };

  camera();
  virtual ~camera();
  camera(const camera&) = delete;
  camera& operator=(const camera&) = delete;

  static void SetLogCallback(LogCallback callback);
  static void SetLogLevel(std::uint32_t mask);
  // The remembered values (null callback and level 12 until set).
  static LogCallback RememberedLogCallback();
  static std::uint32_t RememberedLogLevel();
  // Hands the remembered callback (when not null) and level (when the application set
  // one) to the trace log again.
  static void ReapplyLogSettings();

  // Chip and sensor registers.
  HRESULT GetASICRegister(std::uint16_t address, std::uint8_t* value);
  HRESULT SetASICRegister(std::uint16_t address, std::uint32_t value);  // low byte written
  HRESULT GetSensorRegister(std::uint16_t address, std::uint16_t* value);
  HRESULT SetSensorRegister(std::uint16_t address, std::uint16_t value);

  // The first letter of the chip code; E_FAIL while no chip is identified ('d').
  HRESULT Get_ASICType(char* letter);

  // Detaches from the camera: destroys the record. Always 0.
  HRESULT QuorvanCam_UnInit();

  // The record, or null when detached.
  kData* hand() { return hand_.get(); }
  // Creates the record when there is none (the initialisations do).
  kData& EnsureHand();
  // Destroys the record (a failed open does).
  void DropHand() { hand_.reset(); }

 private:
  std::unique_ptr<kData> hand_;
};

}  // namespace fw
