#pragma once
// Network shapes for multi-node gossip runs, shared by the gossip network test and the gossip
// benchmark: undirected edges between nodes numbered 0..count-1.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace corvetail::support {

using Edges = std::vector<std::pair<std::size_t, std::size_t>>;

inline Edges line(std::size_t count) {
  Edges edges;
  for (std::size_t i = 0; i + 1 < count; ++i) edges.emplace_back(i, i + 1);
  return edges;
}

/// A random spanning tree plus random extra edges, every node with at most `max_degree`
/// neighbours so that each node takes all of them into its mesh.
inline Edges random_connected_graph(std::size_t count, std::size_t extra, std::size_t max_degree,
                                    std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::size_t> degree(count, 0);
  std::set<std::pair<std::size_t, std::size_t>> chosen;
  auto add = [&](std::size_t a, std::size_t b) {
    if (a == b || degree[a] >= max_degree || degree[b] >= max_degree) return false;
    if (!chosen.insert({std::min(a, b), std::max(a, b)}).second) return false;
    ++degree[a];
    ++degree[b];
    return true;
  };
  for (std::size_t i = 1; i < count; ++i) {
    while (!add(i, std::uniform_int_distribution<std::size_t>(0, i - 1)(random))) {
    }
  }
  for (std::size_t tries = 0; extra > 0 && tries < 10000; ++tries) {
    std::uniform_int_distribution<std::size_t> any(0, count - 1);
    if (add(any(random), any(random))) --extra;
  }
  return Edges(chosen.begin(), chosen.end());
}

}  // namespace corvetail::support
