// Links between the user's vexo programs on one machine (host/link.h, "Links between programs"):
// each joined program has a datagram socket in a folder only the user can enter, and a message
// sent to the peers of a "GLOBAL" link goes to every other socket there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexo::links {

// A message as it travels between programs.
struct Packet {
    std::string link, scope;  // the link's name and scope
    int32_t type = 0;         // LMSG_*
    std::string name, text, crs;
    double x = 0, y = 0, z = 0;
};

// Packets to and from bytes (at most kMaxPacket); decode is false for anything malformed.
constexpr size_t kMaxPacket = 8192;
std::string encode(const Packet& p);
bool decode(const std::string& bytes, Packet& p);

// Joins (the folder checked or made, the socket bound): true when joined.
bool join();
void leave();
bool joined();
int descriptor();
// To every other program joined; programs gone since are forgotten.
void send(const Packet& p);
// The packets that wait, from programs of this user only.
std::vector<Packet> receive();

}  // namespace vexo::links
