// The ids of the program's resources and of the controls its code addresses.
#pragma once

namespace ids {

constexpr int aboutBox = 100;
constexpr int aboutMenuText = 101;
constexpr int mainDialog = 102;
constexpr int mainIcon = 128;

constexpr int currentValueA = 103;
constexpr int currentValueB = 104;
constexpr int positionReply = 105;
constexpr int sensorReply = 106;
constexpr int setValueA = 110;
constexpr int setValueB = 111;

constexpr int orgA = 189;
constexpr int orgB = 190;
constexpr int absA = 192;
constexpr int absB = 193;
constexpr int relPlusA = 194;
constexpr int relPlusB = 195;
constexpr int relMinusA = 196;
constexpr int relMinusB = 197;

constexpr int limitCcwA = 199;
constexpr int limitCwA = 200;
constexpr int originA = 201;
constexpr int bOriginA = 202;
constexpr int limitCcwB = 203;
constexpr int limitCwB = 204;
constexpr int originB = 205;
constexpr int bOriginB = 206;

// The About entry of the system menu; its low four bits are clear.
constexpr unsigned aboutCommand = 0x0010;

}  // namespace ids
