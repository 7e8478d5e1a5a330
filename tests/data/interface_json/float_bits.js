// Reads a JSON array of numbers and nulls (the file named first on the command line) with
// Node's own JSON.parse and prints, one per line, each number's IEEE-754 bits as 16 hex
// digits, or "null". The float tests compare these bits with the doubles they wrote.
const fs = require("fs");
const values = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const view = new DataView(new ArrayBuffer(8));
for (const value of values) {
  if (value === null) {
    console.log("null");
    continue;
  }
  view.setFloat64(0, value);
  console.log(view.getBigUint64(0).toString(16).padStart(16, "0"));
}
