#!/bin/sh
# Checks that each layer includes only the layers below it:
#   platform <- cube <- calib <- output <- conversion <- products <- the programs
# (src/driver is lamina, src/batch lamina-batch, src/python the Python
# module, tools/ lamina-sample; no program includes another's headers). Prints each include that breaks the
# order and fails if there is one.
cd "$(dirname "$0")/.."
status=0
check() {  # check FOLDER "ALLOWED LAYERS"
  for file in "$1"/*.h "$1"/*.cpp; do
    [ -e "$file" ] || continue
    grep -o '^#include "[a-z_]*/' "$file" | sed 's/#include "//; s/\/$//' | sort -u | while read -r layer; do
      case " $2 " in
        *" $layer "*) ;;
        *) echo "$file includes a header of src/$layer"; exit 1 ;;
      esac
    done || status=1
  done
}
check src/platform "platform"
check src/cube "platform cube"
check src/calib "platform cube calib"
check src/output "platform cube calib output"
check src/conversion "platform cube calib output conversion"
check src/products "platform cube calib output conversion products"
check src/driver "platform cube calib output conversion products driver"
check src/batch "platform cube calib output conversion products batch"
check src/python "platform cube calib output conversion products python"
check tools "platform cube calib output conversion"
[ $status -eq 0 ] && echo "check-layers: every include follows the layer order"
exit $status
