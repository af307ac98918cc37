#pragma once

// TODO(pending): static and thrown objects; declared for the start-up and shutdown lists.
void StaticObjectType_Register();
void StaticObjectType_Unregister();
