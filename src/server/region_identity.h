#pragma once

// TODO(pending): region identity from "na.ini" or "eu.ini".
void LoadRegionIni();
