/*
 * Sums elapsed seconds per phase in shared slots: an At adds its lifetime to slot i when
 * destroyed.
 */
#pragma once
#include <chrono>
#include <cstdio>
namespace probe {
inline double t[8];
inline const char* names[8] = {"collect", "flavorOf+addSelected", "walk.Run", "pick", "result", "adding", "assign", "total"};
struct At { int i; std::chrono::steady_clock::time_point s = std::chrono::steady_clock::now();
  ~At() { t[i] += std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count(); } };
/* A slot of 0.5 s with div 1000 prints 500.000 us; printing resets the slots. */
inline void Dump(double div) { for (int i = 0; i < 8; ++i) std::printf("  %-22s %.3f us\n", names[i], t[i] / div * 1e6); for (double& x : t) x = 0; }
}
