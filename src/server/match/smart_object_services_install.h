#pragma once

// The smart objects' services as the server answers them: the AI's navigation regions and the
// sound events. The composition root installs them at start-up.
class SmartObjectServices;
SmartObjectServices& ServerSmartObjectServices();
// True once the server's answers are the installed ones and the smart-object types' node
// type is registered.
bool SmartObjectServicesOfServerInstalled();
