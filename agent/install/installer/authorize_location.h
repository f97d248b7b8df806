// Whether the agent may take package descriptions and files from a location given as text.
#pragma once

// True for a null or empty location without any check; otherwise the trust database's decision
// for the location read as a URL without base (see CheckTrustDatabase).
bool AuthorizeLocation(const char* location);
