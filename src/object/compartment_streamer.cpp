/*
 * Owns the session's one compartment streamer through a global pointer that is null before Create
 * and after Delete. PendingWork is 0 from the start.
 */
#include "object/compartment_streamer.h"

#include "object/world_session.h"

namespace {
CCompartmentStreamer* gStreamer = nullptr;
}  // namespace

void CCompartmentStreamer::QueueLoads(int32_t, const RQ::Vector3&) {}
void CCompartmentStreamer::Update(float) {}
int32_t CCompartmentStreamer::PendingWork() const { return 0; }
const char* CCompartmentStreamer::Failure() const { return nullptr; }
void CCompartmentStreamer::FinalStep() {}

CCompartmentStreamer* GetCompartmentStreamer() { return gStreamer; }

void CompartmentStreamer_Create() {
  // Create may follow Create without a Delete; the earlier streamer goes first.
  delete gStreamer;
  gStreamer = new CCompartmentStreamer;
}

void CompartmentStreamer_Delete() {
  delete gStreamer;
  gStreamer = nullptr;
}
