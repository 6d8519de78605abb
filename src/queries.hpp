// The three queries: each builds its request, runs the exchange once and
// prints the report or the raw answer. On any failure they end the process
// with status 1, so returning means success.
#pragma once

#include <string>

#include "exchange.hpp"

void handleGender(HttpClient& client, std::string apiKey, std::string firstName,
                  std::string fullName, std::string email, std::string country, std::string locale,
                  std::string ip, std::string outFormat);

void handleOrigin(HttpClient& client, std::string apiKey, std::string firstName,
                  std::string fullName, std::string email, std::string outFormat);

void handleStats(HttpClient& client, std::string apiKey, std::string outFormat);
