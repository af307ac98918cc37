#pragma once

// TODO(pending): "DefaultType", "FileTypeAnimationGraph" and "FileTypeXML".
void RegisterFileTypes();
void UnregisterFileTypes();
