// The texts of the progress screen's value rows and of the progress bar in byte-count mode, by
// message id through the window environment's string manager (a null manager gives empty
// texts).
#pragma once

#include <cstdint>
#include <string>

class ngi_StringManagerI;

// Seconds left at the rate (bytes per second), rounded; 0 when the rate is 0.
std::int64_t RemainingSeconds(std::int64_t position, std::int64_t maximum, double rate);
// "%1$d sec", "%1$d min %2$d sec" or "%1$d hr %2$d min %3$d sec"; empty for 0 seconds.
std::string RemainingTimeText(ngi_StringManagerI* strings, std::int64_t seconds);
// "%1$s KB/sec" below 512 KB a second, else "%1$s MB/sec", one decimal; empty for a rate of 0.
std::string RateText(ngi_StringManagerI* strings, double rate);
// "<done> KB of <total> KB" and the like: kilobytes below 1024 ("%.0f"), else megabytes ("%.1f").
std::string ByteCountText(ngi_StringManagerI* strings, std::int64_t done_kb, std::int64_t total_kb);
// The bar's percentage text; empty for -1.
std::string PercentText(ngi_StringManagerI* strings, int percent);
