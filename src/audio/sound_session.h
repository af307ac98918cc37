#pragma once

// The sound state of a game session: the session's audio system and the sound-off setting of
// the debug settings file. Main thread only.

class IniFile;

// Session start: a new audio system (a left-over one is deleted first) and the session's
// counts from zero; with sound on its mode word, the stream slot table recorded in the
// stream-table registry, and the scripted music fade inactive.
void SoundSession_Reset();
// Session end: the session's line of lookups and starts on the general channel (none for a
// session that raised no sound), then the audio system goes. Nothing when no session started
// one.
void SoundSession_End();

// Off when the debug settings say so.
void SoundSession_SetSoundOff(bool off);
bool SoundSession_IsSoundOff();
// The section "audio": its "enableSound" turns sound on when true and off when missing or
// false. Without the section the setting stays.
void SoundSession_ReadSettings(IniFile& debugIni);
