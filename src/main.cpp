/*
 * Runs the service and exits with the status it returns.
 */
#include "host/service.h"

int main() { return quelta::host::RunService(); }
