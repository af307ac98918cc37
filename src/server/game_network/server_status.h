#pragma once

#include <cstdint>

// The status record between the main loop and the online layer: the outcome of the last
// session and a request that the main loop raises before a session (the map cycle stopped).
class ServerStatus {
 public:
  // The outcome of the last session: 1 until one ended, then 3, 4, 5 or 6.
  void SetOutcomeCode(uint32_t code) { outcomeCode_ = code; }
  uint32_t GetOutcomeCode() const { return outcomeCode_; }
  // Raises the request flag with the value and clears the word that follows it.
  void Request(uint8_t value);
  // Clears the flag when it is set.
  void ClearRequest();
  bool HasRequest() const { return requestFlag_ != 0; }
  uint8_t RequestValue() const { return requestValue_; }
  uint32_t RequestArgument() const { return requestArgument_; }
  int32_t SignedWord() const { return signedWord_; }

 private:
  uint32_t outcomeCode_ = 1;
  uint8_t requestFlag_ = 0;
  uint8_t requestValue_ = 0;
  uint32_t requestArgument_ = 0;
  int32_t signedWord_ = -1;
};

// The program's one record.
ServerStatus& GetServerStatus();
